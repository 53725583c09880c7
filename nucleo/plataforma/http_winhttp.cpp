/*
 * Runs one blocking HTTP exchange on WinHTTP. intercambia checks and splits the address, opens
 * session, connection and request in that order, sends, and then reads status and body. The
 * options go on the session before the request is opened, so that the request inherits them; the
 * user's own proxy is put on the request only when the session could not be opened with the
 * automatic one. Its failure returns go through falla, with system error codes turned into the
 * shared kinds by tipo_de, and the Asa owners close the handles in reverse order of opening.
 */
#include "nucleo/plataforma/http.hpp"
#include "nucleo/plataforma/http_sistema.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <string>

#include "nucleo/version.hpp"

// HTTP(S) on WinHTTP. Certificates are verified against the system's store (WinHTTP never skips
// that unless told to); the proxy is the system's: the automatic setting where Windows has it,
// else the current user's Internet settings (auto-detection, a configuration script or a named
// proxy).
namespace nucleo::http {

namespace {

// HINTERNET is a plain void pointer, so one deleter serves session, connection and request handles
// alike.
struct Cierra {
  void operator()(void* h) const {
    if (h) WinHttpCloseHandle(h);
  }
};
using Asa = std::unique_ptr<void, Cierra>;

// Empty input and invalid UTF-8 both give an empty string. The first call measures and the second
// fills; as the length is passed explicitly, n counts no terminating null.
std::wstring ancho(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string minusculas_ascii(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is required: tolower is undefined for the negative values a plain
  // char may hold.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only http and https, a host, and a port that fits: the checks curl makes before connecting.
bool direccion_valida(const std::string& url) {
  const std::string baja = minusculas_ascii(url.substr(0, 8));
  size_t inicio;
  if (baja.rfind("http://", 0) == 0)
    inicio = 7;
  else if (baja.rfind("https://", 0) == 0)
    inicio = 8;
  else
    return false;
  const size_t fin = url.find_first_of("/?#", inicio);
  const std::string autoridad = url.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio);
  if (autoridad.empty() || autoridad.find_first_of(" \t\r\n") != std::string::npos) return false;
  // A user and password may themselves contain ':', so they are cut off at the last '@' before the
  // port is looked for.
  const size_t arroba = autoridad.rfind('@');
  const std::string anfitrion = arroba == std::string::npos ? autoridad : autoridad.substr(arroba + 1);
  const size_t cierra = anfitrion.rfind(']');
  const size_t dos_puntos = anfitrion.rfind(':');
  // Colons inside brackets belong to an IPv6 address. In "[::1]:8080" the last colon comes after
  // ']' and starts a port; in "[::1]" it does not.
  if (dos_puntos != std::string::npos && (cierra == std::string::npos || dos_puntos > cierra)) {
    const std::string puerto = anfitrion.substr(dos_puntos + 1);
    // The length and digit tests come first so that stol cannot throw. Port 65535 passes, 65536
    // does not, and a colon with nothing after it is refused.
    if (puerto.empty() || puerto.size() > 5 ||
        !std::all_of(puerto.begin(), puerto.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stol(puerto) > 65535 || dos_puntos == 0)
      return false;
  }
  return !anfitrion.empty() && anfitrion[0] != ':';
}

// Some systems (Wine among them) hand the socket's own error through.
const char* tipo_de(DWORD e) {
  // WinHTTP and socket codes lie in separate ranges, so one switch can take both. The code must be
  // fetched right after the failing call, before another call overwrites it.
  switch (e) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH: return RECHAZADA;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA: return NOMBRE;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
    case ERROR_TIMEOUT: return TIEMPO;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return DIRECCION;
    case ERROR_WINHTTP_REDIRECT_FAILED: return REDIRECCIONES;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return TLS;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_INVALID_HEADER:
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
    case ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW: return CORTADA;
    default: return OTRO;
  }
}

// Per-request proxy where the session could not take the system's automatic setting: the
// current user's Internet settings, resolved for this address.
void aplica_proxy_del_usuario(HINTERNET peticion, const std::wstring& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return;
  // The strings in ie belong to the caller once the query succeeds; this guard frees them on each
  // way out.
  struct Libera {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& c;
    ~Libera() {
      if (c.lpszAutoConfigUrl) GlobalFree(c.lpszAutoConfigUrl);
      if (c.lpszProxy) GlobalFree(c.lpszProxy);
      if (c.lpszProxyBypass) GlobalFree(c.lpszProxyBypass);
    }
  } libera{ie};

  // Detection and script are tried before the named proxy, which serves as the fallback when the
  // lookup fails. With none of them the request goes out directly, as its session was opened
  // without a proxy.
  if (ie.fAutoDetect || ie.lpszAutoConfigUrl) {
    WINHTTP_AUTOPROXY_OPTIONS op{};
    if (ie.lpszAutoConfigUrl) {
      op.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      op.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
    }
    if (ie.fAutoDetect) {
      op.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      op.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    // Lets WinHTTP log in with the user's credentials when the server holding the script asks for
    // them.
    op.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    Asa sesion(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (sesion && WinHttpGetProxyForUrl(sesion.get(), url.c_str(), &op, &info)) {
      // A successful lookup is final, even if its result is a direct connection: the named proxy
      // below is then not tried.
      WinHttpSetOption(peticion, WINHTTP_OPTION_PROXY, &info, sizeof(info));
      if (info.lpszProxy) GlobalFree(info.lpszProxy);
      if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
      return;
    }
  }
  if (ie.lpszProxy) {
    // These pointers are borrowed from ie and freed by libera, so they must not be freed here as
    // the lookup's result is.
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = ie.lpszProxy;
    info.lpszProxyBypass = ie.lpszProxyBypass;
    WinHttpSetOption(peticion, WINHTTP_OPTION_PROXY, &info, sizeof(info));
  }
}

// 304 is left out because it sends the client to no other address.
bool es_redireccion(DWORD estado) {
  return estado == 301 || estado == 302 || estado == 303 || estado == 307 || estado == 308;
}

// An absent header gives an empty string, the same as an empty one. The first call asks for the
// size in bytes with the terminating null, the second reports it without: for "gzip" that is 10,
// then 8, and the final resize leaves 4 characters.
std::wstring cabecera(HINTERNET peticion, DWORD cual) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(peticion, cual, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
  std::wstring v(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(peticion, cual, WINHTTP_HEADER_NAME_BY_INDEX, v.data(), &bytes, WINHTTP_NO_HEADER_INDEX))
    return {};
  v.resize(bytes / sizeof(wchar_t));
  return v;
}

}  // namespace

Respuesta intercambia(const std::string& url, const std::string_view* cuerpo_post, long espera) {
  Respuesta r;
  // Clears status and body, so what was read before a failure does not reach the caller.
  auto falla = [&r](const char* tipo) {
    r.fallo = tipo;
    r.estado = 0;
    r.cuerpo.clear();
    return r;
  };
  if (!direccion_valida(url)) return falla(DIRECCION);
  const std::wstring wurl = ancho(url);
  // The address is known not to be empty by now, so an empty result means the conversion failed,
  // as with invalid UTF-8.
  if (wurl.empty()) return falla(DIRECCION);

  URL_COMPONENTS partes{};
  partes.dwStructSize = sizeof(partes);
  // A length of -1 with a null pointer asks for a pointer into wurl instead of a copy. wurl must
  // therefore outlive partes, and the pieces have no terminating null, so they are copied below
  // with their lengths.
  partes.dwHostNameLength = static_cast<DWORD>(-1);
  partes.dwUrlPathLength = static_cast<DWORD>(-1);
  partes.dwExtraInfoLength = static_cast<DWORD>(-1);
  partes.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wurl.c_str(), static_cast<DWORD>(wurl.size()), 0, &partes)) return falla(DIRECCION);
  if (partes.nScheme != INTERNET_SCHEME_HTTP && partes.nScheme != INTERNET_SCHEME_HTTPS) return falla(DIRECCION);
  const bool https = partes.nScheme == INTERNET_SCHEME_HTTPS;
  const std::wstring anfitrion(partes.lpszHostName, partes.dwHostNameLength);
  std::wstring ruta(partes.lpszUrlPath, partes.dwUrlPathLength);
  if (partes.lpszExtraInfo) ruta.append(partes.lpszExtraInfo, partes.dwExtraInfoLength);
  if (ruta.empty()) ruta = L"/";
  // Whatever follows '#' never goes to the server.
  if (const size_t h = ruta.find(L'#'); h != std::wstring::npos) ruta.resize(h);
  if (anfitrion.empty()) return falla(DIRECCION);

  static const std::wstring agente = ancho(std::string("Quillora/") + VERSION);
  bool proxy_automatico = true;
  Asa sesion(WinHttpOpen(agente.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0));
  if (!sesion) {  // before Windows 8.1
    proxy_automatico = false;
    sesion.reset(WinHttpOpen(agente.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!sesion) return falla(OTRO);
  // Name resolution and connecting together, then each send and each wait for data.
  const int ms = static_cast<int>(std::min<long long>(static_cast<long long>(espera) * 1000, INT_MAX));
  // The product is computed in 64 bits and capped: 30 seconds give 30000, and from 2147484 seconds
  // on the value stays at INT_MAX.
  WinHttpSetTimeouts(sesion.get(), ms, ms, ms, ms);
  // The wait for the answer's headers has a limit of its own (90 s unless told).
  DWORD cabeceras_ms = static_cast<DWORD>(ms);
  WinHttpSetOption(sesion.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &cabeceras_ms, sizeof(cabeceras_ms));
  // Bars only the step down to plain http; a redirection from http to https is still followed.
  DWORD politica = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(sesion.get(), WINHTTP_OPTION_REDIRECT_POLICY, &politica, sizeof(politica));
  // A longer chain fails with ERROR_WINHTTP_REDIRECT_FAILED, which tipo_de turns into
  // REDIRECCIONES.
  DWORD max_redirecciones = 5;
  WinHttpSetOption(sesion.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max_redirecciones,
                   sizeof(max_redirecciones));
  DWORD descompresion = WINHTTP_DECOMPRESSION_FLAG_ALL;  // not on older systems: then plain answers
  WinHttpSetOption(sesion.get(), WINHTTP_OPTION_DECOMPRESSION, &descompresion, sizeof(descompresion));

  // This only records host and port. The network is first used when the request is sent, so a
  // refused connection or unknown name shows up there.
  Asa conexion(WinHttpConnect(sesion.get(), anfitrion.c_str(), partes.nPort, 0));
  if (!conexion) return falla(tipo_de(GetLastError()));
  // The flag is what turns TLS on; port 443 alone would not.
  Asa peticion(WinHttpOpenRequest(conexion.get(), cuerpo_post ? L"POST" : L"GET", ruta.c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  https ? WINHTTP_FLAG_SECURE : 0));
  if (!peticion) return falla(tipo_de(GetLastError()));
  // Has to happen before sending, since the proxy decides where the connection goes.
  if (!proxy_automatico) aplica_proxy_del_usuario(peticion.get(), wurl);

  std::wstring cabeceras = L"Accept: application/json\r\n";
  if (cuerpo_post) cabeceras += L"Content-Type: application/json\r\n";
  // WinHTTP takes the length as a DWORD; a larger size would lose its upper bits in the cast
  // below.
  if (cuerpo_post && cuerpo_post->size() > MAXDWORD) return falla(OTRO);
  const DWORD enviar = cuerpo_post ? static_cast<DWORD>(cuerpo_post->size()) : 0;
  // If sending fails, the wait for the answer is skipped, so GetLastError speaks of the call that
  // failed. The const_cast only suits the parameter's type: the body is read, not changed.
  if (!WinHttpSendRequest(peticion.get(), cabeceras.c_str(), static_cast<DWORD>(cabeceras.size()),
                          cuerpo_post ? const_cast<char*>(cuerpo_post->data()) : WINHTTP_NO_REQUEST_DATA, enviar,
                          enviar, 0) ||
      !WinHttpReceiveResponse(peticion.get(), nullptr))
    return falla(tipo_de(GetLastError()));

  DWORD estado = 0, tam = sizeof(estado);
  if (!WinHttpQueryHeaders(peticion.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &estado, &tam, WINHTTP_NO_HEADER_INDEX))
    return falla(CORTADA);
  // WinHTTP hands back, unfollowed, a redirection from https to plain http.
  if (https && es_redireccion(estado)) {
    std::wstring destino = cabecera(peticion.get(), WINHTTP_QUERY_LOCATION);
    // A relative Location keeps the https scheme and does not match. A redirection without a
    // Location goes on as an ordinary answer.
    if (destino.size() >= 5 && _wcsnicmp(destino.c_str(), L"http:", 5) == 0) return falla(DIRECCION);
  }

  // Content-Length, when given, tells a complete answer from one broken off.
  long long esperado = -1;
  {
    const std::wstring largo = cabecera(peticion.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    if (!largo.empty()) {
      // A value that is no number, or too large for a long long, makes stoll throw; it then counts
      // as no length given.
      try {
        esperado = std::stoll(largo);
      } catch (...) {
        esperado = -1;
      }
    }
  }
  for (;;) {
    DWORD disponible = 0;
    if (!WinHttpQueryDataAvailable(peticion.get(), &disponible)) return falla(tipo_de(GetLastError()));
    if (disponible == 0) break;
    // Tested before the buffer grows, so the body never exceeds the limit and exactly MAX_CUERPO
    // bytes are accepted.
    if (r.cuerpo.size() + disponible > MAX_CUERPO) return falla(DEMASIADO_GRANDE);
    const size_t antes = r.cuerpo.size();
    // Grown by what is on offer, then cut to what was read: with 1000 bytes held and 500 offered,
    // a read of 300 leaves 1300.
    r.cuerpo.resize(antes + disponible);
    DWORD leidos = 0;
    if (!WinHttpReadData(peticion.get(), r.cuerpo.data() + antes, disponible, &leidos))
      return falla(tipo_de(GetLastError()));
    r.cuerpo.resize(antes + leidos);
    if (leidos == 0) break;
  }
  // A plain answer with 800 bytes of an announced 1000 is CORTADA. One that still shows a
  // Content-Encoding is exempt, because its length counts encoded bytes and cannot be compared
  // with decoded ones.
  if (esperado >= 0 && static_cast<long long>(r.cuerpo.size()) < esperado && cabecera(peticion.get(), WINHTTP_QUERY_CONTENT_ENCODING).empty())
    return falla(CORTADA);
  // Set once the body is in. A status such as 404 or 500 also ends here, with fallo empty.
  r.estado = static_cast<long>(estado);
  return r;
}

}  // namespace nucleo::http
