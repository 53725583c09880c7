// A mutex of the session tells the one instance; a named pipe that only this user may open
// carries the later starts' files to it.
#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nucleo/plataforma/utf16_windows.hpp"
#include "puente/instancia.hpp"

namespace puente::instancia {

using namespace std::chrono_literals;

namespace {

struct Asa {
  HANDLE h = nullptr;
  explicit Asa(HANDLE x = nullptr) : h(x == INVALID_HANDLE_VALUE ? nullptr : x) {}
  ~Asa() {
    if (h) CloseHandle(h);
  }
  Asa(Asa&& o) noexcept : h(o.h) { o.h = nullptr; }
  Asa& operator=(Asa&& o) noexcept {
    std::swap(h, o.h);
    return *this;
  }
};

using nucleo::utf16::ancho;

// The user this process runs as.
std::vector<unsigned char> usuario(HANDLE proceso) {
  HANDLE t = nullptr;
  if (!OpenProcessToken(proceso, TOKEN_QUERY, &t)) return {};
  Asa token(t);
  DWORD n = 0;
  GetTokenInformation(t, TokenUser, nullptr, 0, &n);
  std::vector<unsigned char> datos(n);
  if (n == 0 || !GetTokenInformation(t, TokenUser, datos.data(), n, &n)) return {};
  return datos;
}

PSID sid(std::vector<unsigned char>& datos) { return reinterpret_cast<TOKEN_USER*>(datos.data())->User.Sid; }

std::wstring sid_texto() {
  auto datos = usuario(GetCurrentProcess());
  if (datos.empty()) return {};
  LPWSTR s = nullptr;
  if (!ConvertSidToStringSidW(sid(datos), &s)) return {};
  std::wstring r = s;
  LocalFree(s);
  return r;
}

// The user's name goes into the pipe's name: pipes are one namespace for the whole machine.
std::wstring nombre_tubo(const std::wstring& sid) { return L"\\\\.\\pipe\\" + ancho(nombre()) + L"-" + sid; }

bool escribe_todo(HANDLE h, const std::string& s) {
  DWORD n = 0;
  return WriteFile(h, s.data(), DWORD(s.size()), &n, nullptr) && n == s.size();
}

std::string lee_linea(HANDLE h) {
  std::string s;
  char buf[4096];
  while (s.size() <= MENSAJE_MAXIMO) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr) || n == 0) break;
    s.append(buf, n);
    auto fin = s.find('\n');
    if (fin != std::string::npos) return s.substr(0, fin + 1);
  }
  return {};
}

// Waits for an overlapped operation on `h` to end, or for `alto` or `plazo`; cancels it then.
bool espera(HANDLE h, OVERLAPPED& o, HANDLE alto, DWORD plazo, DWORD& n) {
  HANDLE cosas[2] = {o.hEvent, alto};
  if (WaitForMultipleObjects(2, cosas, FALSE, plazo) != WAIT_OBJECT_0) {
    CancelIoEx(h, &o);
    GetOverlappedResult(h, &o, &n, TRUE);
    return false;
  }
  return GetOverlappedResult(h, &o, &n, FALSE) != 0;
}

class CanalWindows final : public Canal {
 public:
  CanalWindows(Asa mutex, Asa tubo, AlLlegar al_llegar)
      : mutex_(std::move(mutex)), al_llegar_(std::move(al_llegar)),
        alto_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    hilo_ = std::thread([this, t = std::move(tubo)]() mutable { atiende(std::move(t)); });
  }
  ~CanalWindows() override {
    SetEvent(alto_.h);
    hilo_.join();
  }

 private:
  // One later start at a time; each gets a few seconds to say what it brings.
  void atiende(Asa tubo) {
    Asa evento(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    while (tubo.h && WaitForSingleObject(alto_.h, 0) != WAIT_OBJECT_0) {
      OVERLAPPED o{};
      o.hEvent = evento.h;
      ResetEvent(evento.h);
      DWORD n = 0;
      bool unido = ConnectNamedPipe(tubo.h, &o) != 0;
      if (!unido) {
        DWORD e = GetLastError();
        if (e == ERROR_PIPE_CONNECTED)
          unido = true;
        else if (e == ERROR_IO_PENDING)
          unido = espera(tubo.h, o, alto_.h, INFINITE, n);
      }
      // One pipe instance, reused: a start that comes meanwhile finds it busy and waits.
      if (unido) conversa(tubo.h, evento.h);
      DisconnectNamedPipe(tubo.h);
    }
  }

  void conversa(HANDLE h, HANDLE evento) {
    std::string linea;
    char buf[4096];
    const auto fin = std::chrono::steady_clock::now() + 5s;
    while (linea.find('\n') == std::string::npos && linea.size() <= MENSAJE_MAXIMO) {
      auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
      if (queda.count() <= 0) return;
      OVERLAPPED o{};
      o.hEvent = evento;
      ResetEvent(evento);
      DWORD n = 0;
      bool hecho = ReadFile(h, buf, sizeof buf, &n, &o) != 0;
      if (!hecho && GetLastError() == ERROR_IO_PENDING) hecho = espera(h, o, alto_.h, DWORD(queda.count()), n);
      if (!hecho || n == 0) return;
      linea.append(buf, n);
    }
    auto aviso = lee_mensaje(linea.substr(0, linea.find('\n') + 1));
    if (!aviso) return;
    try {
      al_llegar_(*aviso);
    } catch (...) {
      // A start that could not be answered must not end the channel.
    }
    OVERLAPPED o{};
    o.hEvent = evento;
    ResetEvent(evento);
    DWORD n = 0;
    if (!WriteFile(h, RECIBIDO, DWORD(std::char_traits<char>::length(RECIBIDO)), &n, &o) && GetLastError() == ERROR_IO_PENDING)
      espera(h, o, alto_.h, 5000, n);
    FlushFileBuffers(h);
  }

  Asa mutex_;  // held while the program runs: it is what tells later starts that one is running
  AlLlegar al_llegar_;
  Asa alto_;
  std::thread hilo_;
};

// The pipe's server must run as this very user: anyone else who made a pipe of that name
// first would otherwise get the file.
bool del_mismo_usuario(HANDLE tubo) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(tubo, &pid)) return false;
  Asa proceso(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!proceso.h) return false;
  auto suyo = usuario(proceso.h), mio = usuario(GetCurrentProcess());
  if (suyo.empty() || mio.empty() || !EqualSid(sid(suyo), sid(mio))) return false;
  // The user started this instance just now: the running one may come to the front.
  AllowSetForegroundWindow(pid);
  return true;
}

bool entrega(const std::wstring& tubo, const std::string& m) {
  const auto fin = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    Asa h(CreateFileW(tubo.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (h.h) {
      if (!del_mismo_usuario(h.h)) return false;
      if (!escribe_todo(h.h, m)) return false;
      return lee_linea(h.h) == RECIBIDO;
    }
    DWORD e = GetLastError();
    if (std::chrono::steady_clock::now() > fin) return false;
    if (e == ERROR_PIPE_BUSY)
      WaitNamedPipeW(tubo.c_str(), 1000);
    else
      std::this_thread::sleep_for(20ms);  // the first instance is still starting
  }
}

}  // namespace

Arranque arranca(const std::optional<std::string>& ruta, AlLlegar al_llegar) {
  Arranque r;
  try {
    const std::wstring yo = sid_texto();
    if (yo.empty()) return r;
    const std::wstring tubo = nombre_tubo(yo);
    // Local\: one per session, the user's own desktop.
    Asa mutex(CreateMutexW(nullptr, FALSE, (L"Local\\" + ancho(nombre())).c_str()));
    DWORD e = GetLastError();
    if (!mutex.h || e == ERROR_ALREADY_EXISTS) {
      r.entregado = entrega(tubo, mensaje(ruta));
      return r;
    }
    // Only this user (and the system) may open the pipe.
    const std::wstring sddl = L"D:P(A;;GA;;;" + yo + L")(A;;GA;;;SY)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) return r;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    // FIRST_PIPE_INSTANCE: a pipe of this name that someone else made is not ours to serve.
    Asa primero(CreateNamedPipeW(tubo.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &sa));
    LocalFree(sd);
    if (!primero.h) return r;
    r.canal = std::make_unique<CanalWindows>(std::move(mutex), std::move(primero), std::move(al_llegar));
  } catch (...) {
    // No channel: this start runs alone.
  }
  return r;
}

}  // namespace puente::instancia
