// Edge's application mode (a window with no tabs or address bar), else the default browser;
// the system's file dialog (IFileOpenDialog); windows found and raised by their title.
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "nucleo/plataforma/utf16_windows.hpp"
#include "ventana/filtro.hpp"
#include "ventana/navegador.hpp"

namespace ventana::navegador {

namespace {

using nucleo::utf16::ancho;
using nucleo::utf16::estrecho;

// A path counts only when it names something that is not a directory; a failed attribute query
// also gives false.
bool existe(const std::wstring& ruta) {
  DWORD a = GetFileAttributesW(ruta.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Where Edge is: its registration under App Paths (the user's, then the machine's), else
// where its installer puts it.
std::wstring edge() {
  // Candidates are tried in order and the first file that exists wins, so a stale registration
  // falls through to the next place. An empty result means no Edge was found, and abre then uses
  // the default browser.
  const wchar_t* clave = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  for (HKEY raiz : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t ruta[MAX_PATH * 2];
    // The size is in bytes, and RegGetValueW overwrites it, so it is set afresh for each root.
    DWORD n = sizeof ruta;
    if (RegGetValueW(raiz, clave, nullptr, RRF_RT_REG_SZ, nullptr, ruta, &n) == ERROR_SUCCESS && existe(ruta)) return ruta;
  }
  for (const wchar_t* variable : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    wchar_t base[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(variable, base, MAX_PATH);
    // Zero means the variable is unset or empty; MAX_PATH or more means the value did not fit and
    // base holds nothing usable.
    if (n == 0 || n >= MAX_PATH) continue;
    std::wstring ruta = std::wstring(base) + L"\\Microsoft\\Edge\\Application\\msedge.exe";
    if (existe(ruta)) return ruta;
  }
  return {};
}

// Gives false both when Edge is missing and when it fails to start, so abre has a single fallback
// for the two cases.
bool lanza_edge(const std::string& url, int ancho_px, int alto_px) {
  const std::wstring exe = edge();
  if (exe.empty()) return false;
  // The address is ours (a file:// address, percent-encoded): nothing in it needs quoting.
  std::wstring linea = L"\"" + exe + L"\" --app=" + ancho(url) + L" --window-size=" + std::to_wstring(ancho_px) + L"," +
                       std::to_wstring(alto_px);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence the mutable linea.data(). FALSE keeps
  // the program's inheritable handles out of the browser.
  if (!CreateProcessW(exe.c_str(), linea.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  // Closing these handles does not end the browser; it only gives up our references to its process
  // and thread.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// The user's browser is the program registered for http addresses: it gets the address as it
// gets those, by its registered command with "%1" replaced. (A file:// address handed to the
// shell would go to whatever opens .html files, and Wine has nothing for it.)
bool lanza_navegador(const std::string& url) {
  wchar_t orden[4096];
  DWORD n = 4096;
  if (FAILED(AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_COMMAND, L"http", L"open", orden, &n))) return false;
  std::wstring linea = orden;
  const std::wstring u = ancho(url);
  bool puesta = false;
  for (const wchar_t* marca : {L"%1", L"%L", L"%l"})
    for (size_t i = linea.find(marca); i != std::wstring::npos; i = linea.find(marca, i + u.size())) {
      linea.replace(i, 2, u);
      puesta = true;
    }
  if (!puesta) linea += L" \"" + u + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, linea.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// Carries the wanted title into the window enumeration and the match back out; hallada stays null
// when nothing matches.
struct Busqueda {
  std::wstring titulo;
  HWND hallada = nullptr;
};

// A browser's top-level window showing the page: Edge's app window bears the page's title,
// a tab in a browser's window "Título - Navegador".
BOOL CALLBACK mira(HWND w, LPARAM datos) {
  auto* b = reinterpret_cast<Busqueda*>(datos);
  // TRUE continues the enumeration. Hidden windows and those with an owner, such as dialogs, are
  // passed over.
  if (!IsWindowVisible(w) || GetWindow(w, GW_OWNER)) return TRUE;
  wchar_t clase[64];
  GetClassNameW(w, clase, 64);
  if (std::wstring(clase) != L"Chrome_WidgetWin_1" && std::wstring(clase) != L"MozillaWindowClass") return TRUE;
  wchar_t texto[512];
  int n = GetWindowTextW(w, texto, 512);
  std::wstring t(texto, size_t(n > 0 ? n : 0));
  // The separator is part of the prefix test: for the title "Notas", both "Notas" and "Notas -
  // Navegador" match, but "Notas viejas" does not.
  if (t == b->titulo || t.rfind(b->titulo + L" - ", 0) == 0 || t.rfind(b->titulo + L" \u2014 ", 0) == 0) {
    b->hallada = w;
    return FALSE;
  }
  return TRUE;
}

HWND ventana_de(const std::string& titulo) {
  Busqueda b{ancho(titulo)};
  // EnumWindows calls mira before it returns, so passing the address of a local is sound.
  EnumWindows(mira, reinterpret_cast<LPARAM>(&b));
  return b.hallada;
}

// Windows lets a program that is not in front raise a window only when it shares the input
// of the one that is.
void al_frente_de_verdad(HWND w) {
  // A minimised window has to be restored first, since bringing it to the foreground does not do
  // that.
  if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
  HWND delante = GetForegroundWindow();
  DWORD suyo = delante ? GetWindowThreadProcessId(delante, nullptr) : 0, mio = GetCurrentThreadId();
  // Attaching is skipped when there is no foreground window or when it belongs to this very
  // thread. unidos records success, so the detach below undoes only an attachment made here.
  bool unidos = suyo && suyo != mio && AttachThreadInput(mio, suyo, TRUE);
  SetForegroundWindow(w);
  BringWindowToTop(w);
  if (unidos) AttachThreadInput(mio, suyo, FALSE);
}

// Brings the dialog in front of the browser the user is looking at when it first shows.
class Eventos final : public IFileDialogEvents {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** p) override {
    if (id == IID_IUnknown || id == IID_IFileDialogEvents) {
      *p = static_cast<IFileDialogEvents*>(this);
      AddRef();
      return S_OK;
    }
    *p = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++cuenta_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --cuenta_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE OnFolderChange(IFileDialog* d) override {
    // The dialog reports a folder change as it opens and again on each navigation; only the first
    // one raises the window.
    if (visto_) return S_OK;
    visto_ = true;
    IOleWindow* ow = nullptr;
    if (SUCCEEDED(d->QueryInterface(IID_PPV_ARGS(&ow)))) {
      HWND w = nullptr;
      if (SUCCEEDED(ow->GetWindow(&w)) && w) al_frente_de_verdad(w);
      ow->Release();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnFileOk(IFileDialog*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnFolderChanging(IFileDialog*, IShellItem*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnSelectionChange(IFileDialog*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShareViolation(IFileDialog*, IShellItem*, FDE_SHAREVIOLATION_RESPONSE*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnTypeChange(IFileDialog*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnOverwrite(IFileDialog*, IShellItem*, FDE_OVERWRITE_RESPONSE*) override { return S_OK; }

 private:
  // The count starts at one, the reference held by whoever calls new; the object deletes itself
  // when it reaches zero.
  ULONG cuenta_ = 1;
  bool visto_ = false;
};

void comprueba(HRESULT hr, const char* que) {
  if (FAILED(hr)) throw std::system_error(int(hr), std::system_category(), que);
}

// Owns one COM reference and releases it on scope exit, also when comprueba throws. Calls fill p
// directly through its address.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

// One dialog on a thread of its own, in a single-threaded apartment as the shell wants it;
// the caller waits.
std::vector<std::string> dialogo(bool carpeta, const std::string& filtro) {
  std::vector<std::string> rutas;
  // An exception that left the thread's function would end the program, so it is kept here and
  // rethrown in the caller after the join.
  std::exception_ptr fallo;
  std::thread([&] {
    // Kept outside the try because CoUninitialize must be called only if this succeeded.
    HRESULT inicio = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    try {
      comprueba(inicio, "CoInitializeEx");
      Com<IFileOpenDialog> d;
      comprueba(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&d.p)),
                "CoCreateInstance");
      FILEOPENDIALOGOPTIONS o = 0;
      comprueba(d->GetOptions(&o), "GetOptions");
      // Added to the options the dialog already has. FOS_NOCHANGEDIR keeps browsing from changing
      // the process's current directory.
      o |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | (carpeta ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
      comprueba(d->SetOptions(o), "SetOptions");
      d->SetTitle(carpeta ? L"Elige una carpeta" : L"Elige un archivo");
      // Declared out here so that the text the filter points to outlives Show.
      std::wstring descripcion, patrones;
      if (!carpeta) {
        Filtro f = lee_filtro(filtro);
        if (!f.patrones.empty()) {
          descripcion = ancho(f.descripcion);
          // Patterns are joined with semicolons: "*.png" and "*.jpg" become "*.png;*.jpg".
          for (const auto& p : f.patrones) patrones += (patrones.empty() ? L"" : L";") + ancho(p);
          COMDLG_FILTERSPEC tipos{descripcion.c_str(), patrones.c_str()};
          d->SetFileTypes(1, &tipos);
        }
      }
      auto* eventos = new Eventos();
      DWORD galleta = 0;
      bool avisa = SUCCEEDED(d->Advise(eventos, &galleta));
      // Gives up the creator's reference. After a successful Advise the dialog holds its own until
      // Unadvise; after a failed one this deletes the object.
      eventos->Release();
      HRESULT hr = d->Show(nullptr);
      if (avisa) d->Unadvise(galleta);
      // Cancelling is not an error: rutas stays empty and the caller gets an empty list.
      if (hr != HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        comprueba(hr, "Show");
        Com<IShellItem> item;
        comprueba(d->GetResult(&item.p), "GetResult");
        PWSTR ruta = nullptr;
        comprueba(item->GetDisplayName(SIGDN_FILESYSPATH, &ruta), "GetDisplayName");
        rutas.push_back(estrecho(ruta));
        CoTaskMemFree(ruta);
      }
    } catch (...) {
      fallo = std::current_exception();
    }
    // By now the Com holders inside the try have released their interfaces, which must happen
    // before COM is shut down on this thread.
    if (SUCCEEDED(inicio)) CoUninitialize();
  }).join();
  if (fallo) std::rethrow_exception(fallo);
  return rutas;
}

// The save dialog, on a thread of its own as above.
std::string guarda(const std::string& nombre, const std::string& carpeta) {
  std::string ruta;
  std::exception_ptr fallo;
  std::thread([&] {
    HRESULT inicio = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    try {
      comprueba(inicio, "CoInitializeEx");
      Com<IFileSaveDialog> d;
      comprueba(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&d.p)),
                "CoCreateInstance");
      FILEOPENDIALOGOPTIONS o = 0;
      comprueba(d->GetOptions(&o), "GetOptions");
      // A name taken gets the next free one instead: there is nothing to confirm.
      o = (o | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | FOS_PATHMUSTEXIST) & ~FILEOPENDIALOGOPTIONS(FOS_OVERWRITEPROMPT);
      comprueba(d->SetOptions(o), "SetOptions");
      d->SetTitle(L"Guarda la copia limpia");
      COMDLG_FILTERSPEC tipos{L"Presupuestos de Word", L"*.docx"};
      d->SetFileTypes(1, &tipos);
      d->SetDefaultExtension(L"docx");
      d->SetFileName(ancho(nombre).c_str());
      Com<IShellItem> inicio_carpeta;
      if (!carpeta.empty() &&
          SUCCEEDED(SHCreateItemFromParsingName(ancho(carpeta).c_str(), nullptr, IID_PPV_ARGS(&inicio_carpeta.p))))
        d->SetFolder(inicio_carpeta.p);
      auto* eventos = new Eventos();
      DWORD galleta = 0;
      bool avisa = SUCCEEDED(d->Advise(eventos, &galleta));
      eventos->Release();
      HRESULT hr = d->Show(nullptr);
      if (avisa) d->Unadvise(galleta);
      if (hr != HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        comprueba(hr, "Show");
        Com<IShellItem> item;
        comprueba(d->GetResult(&item.p), "GetResult");
        PWSTR elegida = nullptr;
        comprueba(item->GetDisplayName(SIGDN_FILESYSPATH, &elegida), "GetDisplayName");
        ruta = estrecho(elegida);
        CoTaskMemFree(elegida);
      }
    } catch (...) {
      fallo = std::current_exception();
    }
    if (SUCCEEDED(inicio)) CoUninitialize();
  }).join();
  if (fallo) std::rethrow_exception(fallo);
  return ruta;
}

}  // namespace

std::string elige_destino(const std::string& nombre, const std::string& carpeta) { return guarda(nombre, carpeta); }

namespace {
std::function<void()>* al_final = nullptr;
HANDLE senal = nullptr;
BOOL WINAPI consola(DWORD evento) {
  if (evento != CTRL_C_EVENT && evento != CTRL_BREAK_EVENT && evento != CTRL_CLOSE_EVENT &&
      evento != CTRL_LOGOFF_EVENT && evento != CTRL_SHUTDOWN_EVENT)
    return FALSE;
  SetEvent(senal);
  // The process ends when this returns: the tidying gets a moment first.
  Sleep(2000);
  return TRUE;
}
}  // namespace

void al_terminar(std::function<void()> f) {
  senal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  al_final = new std::function<void()>(std::move(f));
  std::thread([] {
    WaitForSingleObject(senal, INFINITE);
    (*al_final)();
  }).detach();
  SetConsoleCtrlHandler(consola, TRUE);
}

void abre(const std::string& url, int ancho_px, int alto_px, std::function<void(const std::string&)>) {
  if (lanza_edge(url, ancho_px, alto_px) || lanza_navegador(url)) return;
  auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", ancho(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (r <= 32) throw std::system_error(int(GetLastError()), std::system_category(), "no se pudo abrir el navegador");
}

// True means that a matching window was found and asked to come forward, not that Windows granted
// it.
bool al_frente(const std::string& titulo) {
  HWND w = ventana_de(titulo);
  if (!w) return false;
  al_frente_de_verdad(w);
  return true;
}

std::vector<std::string> elige_ficheros(const std::string& filtro) { return dialogo(false, filtro); }

// The filter is not read when a folder is being chosen.
std::vector<std::string> elige_carpeta() { return dialogo(true, ""); }

// The system's file dialogs run in the caller's own modal loop: nothing reaches them from here.
void dialogo_al_frente() {}
void cierra_dialogo() {}

void avisa(const std::string& titulo, const std::string& texto) {
  // Blocks the caller until the user closes the box.
  MessageBoxW(nullptr, ancho(texto).c_str(), ancho(titulo).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace ventana::navegador
