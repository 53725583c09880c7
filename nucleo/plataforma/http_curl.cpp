/*
 * Runs one blocking HTTP exchange on a fresh curl handle and offers it to the program through a
 * table returned by a C entry point. intercambia sets the options, and curl_easy_perform then
 * calls recoge for body bytes and vigila for progress. Either callback can stop the transfer and
 * leaves its reason as a flag in a struct on intercambia's stack. After a failure those flags are
 * consulted before the curl code, which says only that a callback gave up.
 */
#include "nucleo/plataforma/http.hpp"
#include "nucleo/plataforma/http_sistema.hpp"
#include "nucleo/plataforma/modulo.hpp"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

#include "nucleo/version.hpp"

namespace nucleo::http {

namespace {

// curl_global_init has to come before the first handle; call_once makes threads that start
// exchanges together wait until it has finished.
void inicia_curl() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The pointer leads into the Respuesta being filled, which must stay in place until the transfer
// ends.
struct Recogida {
  std::string* cuerpo;
  bool excedida = false;
};

size_t recoge(char* datos, size_t, size_t n, void* destino) {
  auto* r = static_cast<Recogida*>(destino);
  // Tested before appending, so a body of exactly MAX_CUERPO bytes passes and one more byte ends
  // the exchange.
  if (r->cuerpo->size() + n > MAX_CUERPO) {
    r->excedida = true;
    return 0;  // makes curl stop with a write error
  }
  r->cuerpo->append(datos, n);
  return n;
}

// Ends an exchange in which no byte moved either way for `espera` seconds. The low-speed
// check alone lets a POST wait a few seconds longer, since the bytes just sent keep its
// average speed up.
struct Vigia {
  std::chrono::steady_clock::time_point ultimo = std::chrono::steady_clock::now();
  curl_off_t bajados = 0, subidos = 0;
  long espera;
  bool vencido = false;
};

// curl calls this repeatedly, also while no data flows, and a nonzero return aborts the transfer.
// A change in either byte total restarts the clock: with a wait of 30, totals that last moved at
// second 12 end the exchange at about second 42.
int vigila(void* datos, curl_off_t, curl_off_t bajados, curl_off_t, curl_off_t subidos) {
  auto* v = static_cast<Vigia*>(datos);
  auto ahora = std::chrono::steady_clock::now();
  if (bajados != v->bajados || subidos != v->subidos) {
    v->bajados = bajados;
    v->subidos = subidos;
    v->ultimo = ahora;
  } else if (ahora - v->ultimo >= std::chrono::seconds(v->espera)) {
    v->vencido = true;
    return 1;
  }
  return 0;
}

// The codes that stopped callbacks produce, CURLE_WRITE_ERROR and CURLE_ABORTED_BY_CALLBACK, have
// no case here and would come out as OTRO.
const char* tipo_de(CURLcode c) {
  switch (c) {
    case CURLE_COULDNT_CONNECT: return RECHAZADA;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return NOMBRE;
    case CURLE_OPERATION_TIMEDOUT: return TIEMPO;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return DIRECCION;
    case CURLE_TOO_MANY_REDIRECTS: return REDIRECCIONES;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return TLS;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return CORTADA;
    default: return OTRO;
  }
}

bool es_https(std::string_view url) {
  if (url.size() < 6) return false;
  std::string inicio(url.substr(0, 6));
  for (auto& c : inicio) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return inicio == "https:";
}

using Curl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Cabeceras = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

Respuesta intercambia(const std::string& url, const std::string_view* cuerpo_post, long espera) {
  inicia_curl();
  Respuesta r;
  Curl h(curl_easy_init(), curl_easy_cleanup);
  if (!h) {
    r.fallo = OTRO;
    return r;
  }
  Recogida recogida{&r.cuerpo};
  static const std::string agente = std::string("Quillora/") + VERSION;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Never downgrade an https exchange to plain http on a redirection.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, es_https(url) ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy taken from environment variables
  // Keeps curl from using signals for its timeouts, since signal handlers belong to the whole
  // process and would disturb other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, espera);
  // Per wait for data: less than one byte per second for `espera` seconds ends the exchange.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, espera);
  Vigia vigia{.espera = espera};
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, vigila);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &vigia);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agente.c_str());
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recoge);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &recogida);

  curl_slist* lista = curl_slist_append(nullptr, "Accept: application/json");
  if (cuerpo_post) {
    lista = curl_slist_append(lista, "Content-Type: application/json");
    // A header name with nothing after the colon removes that header, so a large POST does not
    // pause for a "100 Continue" before sending its body.
    lista = curl_slist_append(lista, "Expect:");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The size is given because a string_view need not end in a null byte. curl keeps only the
    // data pointer, so the caller's text must live until the exchange ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(cuerpo_post->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, cuerpo_post->data());
  }
  // curl does not copy the list; it has to outlive curl_easy_perform.
  Cabeceras cabeceras(lista, curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabeceras.get());

  CURLcode res = curl_easy_perform(c);
  if (res != CURLE_OK) {
    r.fallo = recogida.excedida ? DEMASIADO_GRANDE : vigia.vencido ? TIEMPO : tipo_de(res);
    // Drops bytes received before the failure, so a partial body is not taken for an answer.
    r.cuerpo.clear();
    return r;
  }
  // An HTTP error such as 404 is still an answer: fallo stays empty and the caller must look at
  // estado.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.estado);
  return r;
}

}  // namespace nucleo::http

// The module's one entry point: the table the program loads it for.
// It returns the table untyped: the program calls it through a pointer of exactly this type.
extern "C" __attribute__((visibility("default"))) const void* quillora_tabla_http() {
  using nucleo::modulo::Fallo;
  // Static, so the returned pointer stays valid for as long as the module is loaded.
  static const nucleo::modulo::TablaHttp tabla{
      nucleo::modulo::VERSION_TABLAS, sizeof(nucleo::modulo::TablaHttp),
      [](const std::string& url, const std::string_view* cuerpo_post, long espera, Fallo* f) {
        return nucleo::modulo::sin_excepciones(f, [&] { return nucleo::http::intercambia(url, cuerpo_post, espera); });
      }};
  return &tabla;
}
