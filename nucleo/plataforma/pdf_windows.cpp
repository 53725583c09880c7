// Windows: Word through its automation interface when it is installed (a new instance of its
// own, invisible, the copy opened read-only, exported as PDF and closed: any Word the user has
// open is left alone); otherwise LibreOffice, found through the registry, as on other systems.
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "nucleo/plataforma/pdf_sistema.hpp"
#include "nucleo/plataforma/utf16_windows.hpp"

namespace nucleo::pdf {

namespace fs = std::filesystem;

namespace {

// ---- Word ------------------------------------------------------------------------------------

constexpr long WD_EXPORT_PDF = 17;        // WdExportFormat.wdExportFormatPDF
constexpr long WD_NO_GUARDAR = 0;         // WdSaveOptions.wdDoNotSaveChanges
constexpr long WD_SIN_AVISOS = 0;         // WdAlertLevel.wdAlertsNone

struct Variante {
  VARIANT v;
  Variante() { VariantInit(&v); }
  ~Variante() { VariantClear(&v); }
  Variante(const Variante&) = delete;
  Variante& operator=(const Variante&) = delete;
};

struct Despacho {
  IDispatch* p = nullptr;
  Despacho() = default;
  explicit Despacho(IDispatch* d) : p(d) {}
  ~Despacho() {
    if (p) p->Release();
  }
  Despacho(Despacho&& o) noexcept : p(o.p) { o.p = nullptr; }
  Despacho(const Despacho&) = delete;
  Despacho& operator=(const Despacho&) = delete;
};

VARIANT texto(const std::wstring& s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(s.data(), UINT(s.size()));
  return v;
}
VARIANT numero(long n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}
VARIANT booleano(bool b) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// Calls `nombre` on `objeto` with named arguments (each a name and a value), as a method, a
// property read or a property write (`tipo`). The values are released here.
void llama(IDispatch* objeto, WORD tipo, const wchar_t* nombre, std::vector<std::pair<const wchar_t*, VARIANT>> args,
           VARIANT* resultado) {
  std::vector<LPOLESTR> nombres = {const_cast<LPOLESTR>(nombre)};
  for (auto& a : args) nombres.push_back(const_cast<LPOLESTR>(a.first));
  std::vector<DISPID> ids(nombres.size());
  HRESULT hr = objeto->GetIDsOfNames(IID_NULL, nombres.data(), UINT(nombres.size()), LOCALE_USER_DEFAULT, ids.data());
  if (FAILED(hr)) {
    for (auto& a : args) VariantClear(&a.second);
    throw Error("Word no conoce la orden que necesito");
  }
  // Arguments go in reverse order; a property write names its value DISPID_PROPERTYPUT.
  std::vector<VARIANT> valores;
  std::vector<DISPID> con_nombre;
  for (size_t i = args.size(); i-- > 0;) {
    valores.push_back(args[i].second);
    con_nombre.push_back(tipo == DISPATCH_PROPERTYPUT ? DISPID_PROPERTYPUT : ids[i + 1]);
  }
  DISPPARAMS dp{valores.data(), con_nombre.data(), UINT(valores.size()), UINT(con_nombre.size())};
  EXCEPINFO excepcion{};
  hr = objeto->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, tipo, &dp, resultado, &excepcion, nullptr);
  for (auto& v : valores) VariantClear(&v);
  SysFreeString(excepcion.bstrSource);
  SysFreeString(excepcion.bstrDescription);
  SysFreeString(excepcion.bstrHelpFile);
  if (FAILED(hr)) throw Error("Word no ha podido hacer el PDF");
}

Despacho objeto_de(VARIANT& v) {
  if (v.vt != VT_DISPATCH || !v.pdispVal) throw Error("Word no ha contestado como esperaba");
  v.pdispVal->AddRef();
  return Despacho(v.pdispVal);
}

// True when it made the PDF; false when Word is not installed. Runs on a thread of its own,
// in a single-threaded apartment, as Word's automation expects.
bool con_word(const fs::path& docx, const fs::path& pdf) {
  CLSID clase;
  if (FAILED(CLSIDFromProgID(L"Word.Application", &clase))) return false;
  IDispatch* d = nullptr;
  // A new Word process of our own: the user's Word, if open, is not the one we drive or close.
  if (FAILED(CoCreateInstance(clase, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d))))
    return false;
  Despacho word(d);
  try {
    llama(word.p, DISPATCH_PROPERTYPUT, L"Visible", {{nullptr, booleano(false)}}, nullptr);
    llama(word.p, DISPATCH_PROPERTYPUT, L"DisplayAlerts", {{nullptr, numero(WD_SIN_AVISOS)}}, nullptr);
    Variante documentos;
    llama(word.p, DISPATCH_PROPERTYGET, L"Documents", {}, &documentos.v);
    Despacho docs = objeto_de(documentos.v);
    Variante abierto;
    llama(docs.p, DISPATCH_METHOD, L"Open",
          {{L"FileName", texto(docx.wstring())},
           {L"ConfirmConversions", booleano(false)},
           {L"ReadOnly", booleano(true)},
           {L"AddToRecentFiles", booleano(false)},
           {L"Visible", booleano(false)}},
          &abierto.v);
    Despacho documento = objeto_de(abierto.v);
    try {
      llama(documento.p, DISPATCH_METHOD, L"ExportAsFixedFormat",
            {{L"OutputFileName", texto(pdf.wstring())}, {L"ExportFormat", numero(WD_EXPORT_PDF)}}, nullptr);
    } catch (...) {
      llama(documento.p, DISPATCH_METHOD, L"Close", {{L"SaveChanges", numero(WD_NO_GUARDAR)}}, nullptr);
      throw;
    }
    llama(documento.p, DISPATCH_METHOD, L"Close", {{L"SaveChanges", numero(WD_NO_GUARDAR)}}, nullptr);
  } catch (...) {
    try {
      llama(word.p, DISPATCH_METHOD, L"Quit", {{L"SaveChanges", numero(WD_NO_GUARDAR)}}, nullptr);
    } catch (...) {
    }
    throw;
  }
  llama(word.p, DISPATCH_METHOD, L"Quit", {{L"SaveChanges", numero(WD_NO_GUARDAR)}}, nullptr);
  return true;
}

// ---- LibreOffice -----------------------------------------------------------------------------

// Its program folder, as its installer records it.
std::wstring libreoffice() {
  for (HKEY raiz : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t carpeta[MAX_PATH * 2];
    DWORD n = sizeof carpeta;
    if (RegGetValueW(raiz, L"SOFTWARE\\LibreOffice\\UNO\\InstallPath", nullptr, RRF_RT_REG_SZ, nullptr, carpeta, &n) !=
        ERROR_SUCCESS)
      continue;
    std::wstring exe = std::wstring(carpeta) + L"\\soffice.exe";
    DWORD a = GetFileAttributesW(exe.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) return exe;
  }
  return {};
}

fs::path con_libreoffice(const std::wstring& exe, const fs::path& docx, const fs::path& carpeta, const fs::path& perfil,
                         std::chrono::milliseconds limite) {
  std::wstring linea = L"\"" + exe + L"\" \"-env:UserInstallation=" + utf16::ancho(ficheros::direccion_de(perfil)) +
                       L"\" --headless --norestore --nologo --convert-to pdf --outdir \"" + carpeta.wstring() + L"\" \"" +
                       fs::absolute(docx).wstring() + L"\"";
  // In a job: soffice.exe starts soffice.bin, and a hung one goes with it.
  HANDLE trabajo = CreateJobObjectW(nullptr, nullptr);
  if (!trabajo) throw Error("no he podido arrancar LibreOffice");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
  limites.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(trabajo, JobObjectExtendedLimitInformation, &limites, sizeof limites);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), linea.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    CloseHandle(trabajo);
    throw Error("no he podido arrancar LibreOffice");
  }
  AssignProcessToJobObject(trabajo, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  DWORD espera = WaitForSingleObject(pi.hProcess, DWORD(limite.count()));
  DWORD codigo = 1;
  if (espera == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &codigo);
  CloseHandle(pi.hProcess);
  CloseHandle(trabajo);  // ends whatever is left of it
  if (espera != WAIT_OBJECT_0) throw Error("LibreOffice no ha terminado el PDF a tiempo y lo he parado");
  fs::path hecho = carpeta / docx.filename();
  hecho.replace_extension(".pdf");
  std::error_code ec;
  if (codigo != 0 || !fs::is_regular_file(hecho, ec)) throw Error("LibreOffice no ha podido convertir el documento");
  return hecho;
}

}  // namespace

fs::path convierte(const fs::path& docx, const fs::path& carpeta, const fs::path& perfil,
                   std::chrono::milliseconds limite) {
  fs::path pdf = carpeta / docx.filename();
  pdf.replace_extension(".pdf");
  // Word on a thread of its own, in the apartment it expects, waited for within the limit.
  auto word = std::async(std::launch::async, [docx = fs::absolute(docx), pdf] {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    struct Fin {
      HRESULT hr;
      ~Fin() {
        if (SUCCEEDED(hr)) CoUninitialize();
      }
    } fin{hr};
    return con_word(docx, pdf);
  });
  if (word.wait_for(limite) != std::future_status::ready) {
    // Word goes on with it in its own process; the thread is left to end with it.
    std::thread([w = std::move(word)]() mutable { w.wait(); }).detach();
    throw Error("Word no ha terminado el PDF a tiempo");
  }
  if (word.get()) return pdf;
  const std::wstring exe = libreoffice();
  if (exe.empty()) throw Error("hace falta Word o LibreOffice para hacer el PDF, y no hay ninguno instalado");
  return con_libreoffice(exe, docx, carpeta, perfil, limite);
}

}  // namespace nucleo::pdf
