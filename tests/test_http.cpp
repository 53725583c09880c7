/*
 * Exercises the HTTP client against servers started inside the test process. Each test registers
 * its routes, starts the server, sends requests to its base address and compares the reply's
 * status, body and failure kind. An HTTP status of any class counts as an answer with an empty
 * failure, while a broken exchange gives a failure kind and an empty body. The last test checks
 * URL escaping alone, with no server.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "nucleo/plataforma/http.hpp"
#include "servidor_prueba.hpp"

namespace http = nucleo::http;

TEST(Http, GetConConsultaYPostConJson) {
  prueba::Servidor s;
  s.http().Get("/eco/brenvik", [](const httplib::Request& q, httplib::Response& r) {
    r.set_content("{\"desde\":\"" + q.get_param_value("desde") + "\",\"raro\":\"" + q.get_param_value("raro") +
                      "\"}",
                  "application/json");
  });
  s.http().Post("/recibe", [](const httplib::Request& q, httplib::Response& r) {
    // The 202 expected below doubles as the check of the header: any other Content-Type, even one
    // with a charset added, gets 415.
    r.status = q.get_header_value("Content-Type") == "application/json" ? 202 : 415;
    r.set_content(q.body, "application/json");
  });
  s.arranca();
  // A proxy from the environment must not be used.
  util::pon_entorno("http_proxy", "http://127.0.0.1:1");
  // The second value holds a space, &, = and /. Sent unescaped, the & would end it at "a b" and
  // start another parameter, c.
  auto g = http::get(s.base() + "/eco/brenvik", {{"desde", "0"}, {"raro", "a b&c=d/é"}}, 8);
  util::quita_entorno("http_proxy");
  EXPECT_EQ(g.fallo, "");
  EXPECT_EQ(g.estado, 200);
  EXPECT_EQ(g.cuerpo, "{\"desde\":\"0\",\"raro\":\"a b&c=d/é\"}");

  const std::string cuerpo = R"({"version_app":"1.2.0","tokens_desconocidos":["ñandú"]})";
  auto p = http::post_json(s.base() + "/recibe", cuerpo, 8);
  EXPECT_EQ(p.fallo, "");
  EXPECT_EQ(p.estado, 202);
  EXPECT_EQ(p.cuerpo, cuerpo);
}

// The test helpers' servers end whenever their test does, even one that never reached its server
// or ends the moment it started: before its loop runs, httplib's stop() does nothing, and the
// end of the test would wait on its thread for ever.
TEST(Http, LosServidoresDePruebaTerminanAunqueAcabenDeArrancar) {
  // Many rounds, because the moment between starting and ending is a matter of thread timing and
  // one round could miss it.
  for (int i = 0; i < 200; ++i) {
    prueba::Servidor s;
    s.arranca();
  }
  for (int i = 0; i < 50; ++i) prueba::Socket mudo("HTTP/1.1 204 No Content\r\n\r\n");
  prueba::Servidor s;
  s.http().Get("/", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
  s.arranca();
  EXPECT_EQ(http::get(s.base() + "/", {}, 8).estado, 204);
}

TEST(Http, CualquierEstadoEsUnaRespuesta) {
  prueba::Servidor s;
  // matches[0] is the whole path; matches[1] is the digits, so /estado/404 answers 404.
  s.http().Get(R"(/estado/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
    r.status = std::stoi(q.matches[1]);
  });
  s.arranca();
  for (long estado : {204L, 304L, 404L, 422L, 500L}) {
    SCOPED_TRACE(estado);
    auto r = http::get(s.base() + "/estado/" + std::to_string(estado), {}, 8);
    EXPECT_EQ(r.fallo, "");
    EXPECT_EQ(r.estado, estado);
  }
}

TEST(Http, FallosDelIntercambioPorTipo) {
  prueba::Servidor s;
  s.http().Get("/bucle", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/bucle"); });
  // Streamed, so the first bytes leave at once even on a busy machine (the wait is 1 s).
  s.http().Get("/enorme", [](const httplib::Request&, httplib::Response& r) {
    // One byte over the limit. The provider is called until that length is sent, each call giving
    // at most 64 KiB.
    r.set_content_provider(http::MAX_CUERPO + 1, "application/octet-stream",
                           [](size_t desde, size_t largo, httplib::DataSink& sink) {
                             static const std::string bloque(64 * 1024, 'x');
                             (void)desde;
                             return sink.write(bloque.data(), std::min(largo, bloque.size()));
                           });
  });
  s.arranca();
  prueba::Autofirmado cert;
  prueba::Servidor tls(cert);
  tls.arranca();
  prueba::Socket mudo;
  // Announces 1000 body bytes but carries only 11.
  prueba::Socket cortado("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"paquete\":");

  struct Caso {
    std::string url;
    const char* tipo;
  };
  // Port 99999 is above 65535, so that address is invalid before any connection, and .invalid is a
  // reserved ending that never resolves.
  const Caso casos[] = {
      {"http://127.0.0.1:" + std::to_string(prueba::puerto_cerrado()) + "/", http::RECHAZADA},
      {"http://nombre.invalid/", http::NOMBRE},
      {tls.base("https") + "/", http::TLS},
      {mudo.base() + "/", http::TIEMPO},
      {"http://127.0.0.1:99999/", http::DIRECCION},
      {"file:///etc/passwd", http::DIRECCION},
      {"no es una direccion", http::DIRECCION},
      {s.base() + "/bucle", http::REDIRECCIONES},
      {cortado.base() + "/", http::CORTADA},
      {s.base() + "/enorme", http::DEMASIADO_GRANDE},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    auto r = http::get(c.url, {}, 1);
    EXPECT_EQ(r.fallo, c.tipo);
    // Holds even where part of a body had arrived, as with the cut and oversized replies.
    EXPECT_EQ(r.cuerpo, "");
  }
}

TEST(Http, EscapaSoloLoReservado) {
  EXPECT_EQ(http::escapa("brenvik-1.2_x~"), "brenvik-1.2_x~");
  // Escaping goes byte by byte: ü is two bytes in UTF-8, hence %C3%BC. A space becomes %20, not +.
  EXPECT_EQ(http::escapa("a b/c?d#e&f=ü"), "a%20b%2Fc%3Fd%23e%26f%3D%C3%BC");
}
