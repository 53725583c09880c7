// Windows: the known folders (SHGetKnownFolderPath), the folders of Explorer's open windows (the
// shell's window list) and the shortcuts of the recent items.
#include <windows.h>
#include <exdisp.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <string>
#include <thread>

#include "nucleo/plataforma/utf16_windows.hpp"
#include "puente/lugares.hpp"

namespace puente::lugares {

namespace {

fs::path conocida(REFKNOWNFOLDERID id) {
  PWSTR ruta = nullptr;
  fs::path r;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &ruta)) && ruta) r = fs::path(std::wstring(ruta));
  CoTaskMemFree(ruta);
  return r;
}

template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

// COM on a thread of its own, in a single-threaded apartment as the shell wants it.
template <class F>
void en_apartamento(F f) {
  std::thread([&] {
    HRESULT inicio = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (SUCCEEDED(inicio)) {
      try {
        f();
      } catch (...) {
      }
      CoUninitialize();
    }
  }).join();
}

}  // namespace

std::vector<fs::path> ventanas() {
  std::vector<fs::path> r;
  en_apartamento([&] {
    Com<IShellWindows> ventanas;
    if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&ventanas.p)))) return;
    long n = 0;
    if (FAILED(ventanas->get_Count(&n))) return;
    for (long i = 0; i < n; ++i) {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_I4;
      v.lVal = i;
      Com<IDispatch> d;
      if (ventanas->Item(v, &d.p) != S_OK || !d.p) continue;
      Com<IWebBrowser2> w;
      if (FAILED(d->QueryInterface(IID_PPV_ARGS(&w.p)))) continue;
      BSTR url = nullptr;
      if (FAILED(w->get_LocationURL(&url)) || !url) continue;
      wchar_t ruta[MAX_PATH * 4];
      DWORD largo = DWORD(std::size(ruta));
      // Only folders of the file system: file:///C:/... (not "Este equipo", not a search).
      if (SysStringLen(url) > 0 && SUCCEEDED(PathCreateFromUrlW(url, ruta, &largo, 0))) r.push_back(fs::path(ruta));
      SysFreeString(url);
    }
  });
  return r;
}

std::vector<fs::path> carpetas() {
  std::vector<fs::path> r;
  for (REFKNOWNFOLDERID id : {std::cref(FOLDERID_Desktop), std::cref(FOLDERID_Downloads), std::cref(FOLDERID_Documents)}) {
    fs::path c = conocida(id);
    if (!c.empty()) r.push_back(c);
  }
  return r;
}

std::vector<fs::path> recientes(const fs::path& nombre) {
  std::vector<fs::path> r;
  const fs::path carpeta = conocida(FOLDERID_Recent);
  if (carpeta.empty()) return r;
  // The shortcut of a recent file is named after it: "Oferta 412.docx.lnk" (or, with extensions
  // hidden, "Oferta 412.lnk"). Only those are resolved.
  std::vector<fs::path> atajos;
  for (const fs::path& n : {fs::path(nombre.wstring() + L".lnk"), fs::path(nombre.stem().wstring() + L".lnk")}) {
    std::error_code ec;
    if (!nombre.empty() && fs::is_regular_file(carpeta / n, ec)) atajos.push_back(carpeta / n);
  }
  if (atajos.empty()) return r;
  en_apartamento([&] {
    for (const auto& a : atajos) {
      Com<IShellLinkW> enlace;
      if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enlace.p)))) return;
      Com<IPersistFile> fichero;
      if (FAILED(enlace->QueryInterface(IID_PPV_ARGS(&fichero.p))) || FAILED(fichero->Load(a.c_str(), STGM_READ))) continue;
      wchar_t destino[MAX_PATH * 4];
      // No resolving: that may search the disks, or ask the user.
      if (enlace->GetPath(destino, int(std::size(destino)), nullptr, SLGP_RAWPATH) == S_OK) r.push_back(fs::path(destino));
    }
  });
  return r;
}

fs::path documentos() { return conocida(FOLDERID_Documents); }

}  // namespace puente::lugares
