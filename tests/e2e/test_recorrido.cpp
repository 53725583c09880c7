// The window end to end, as a salesperson uses it: the real program in a private X display,
// its page, the real bridge behind it, files dragged onto it and typed into its dialogs. Most
// of it runs twice: in the program's own window, and with the page in a browser (headless
// Chromium) served by the program on the loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include "api.hpp"
#include "e2e/conductor.hpp"
#include "e2e/escritorio.hpp"
#include "firmado.hpp"
#include "fixtures/util.hpp"
#include "nucleo/version.hpp"
#include "servidor_prueba.hpp"

namespace {

namespace fs = std::filesystem;
using nucleo::Json;
using namespace std::chrono_literals;

const fs::path EJEMPLO = fs::path(QUILLORA_FUENTES) / "ejemplos" / "Oferta 412.docx";
const fs::path CAPTURAS = QUILLORA_CAPTURAS;
const std::pair<int, int> TAMANOS[] = {{620, 700}, {520, 560}};
// With the wide screen where the preview and the changes use the width.
const std::pair<int, int> TRES_TAMANOS[] = {{520, 560}, {620, 700}, {1280, 800}};

using e2e::Motor;

class Recorrido : public ::testing::TestWithParam<Motor> {
 protected:
  static void SetUpTestSuite() {
    pantalla_ = new e2e::Pantalla();
    fs::create_directories(CAPTURAS);
  }
  static void TearDownTestSuite() { delete pantalla_; }

  void SetUp() override {
    casa_ = std::make_unique<util::CarpetaTemporal>();
    config_ = casa_->ruta() / "config";
    // The bridge in this process reads the same data folder as the program under test.
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    unsetenv("APPDATA");
    ofertas_ = casa_->ruta() / "Ofertas";
    fs::create_directories(ofertas_);
    fs::copy_file(EJEMPLO, ofertas_ / "Oferta 412.docx");

    // The vendor's server on loopback: nothing new until the test publishes a list.
    servidor_.http().Get(R"(/api/v1/diccionario/(\w+))", [this](const httplib::Request& q, httplib::Response& r) {
      {
        // A test may hold the server's answers back.
        std::unique_lock l(m_);
        cv_.wait(l, [this] { return !retenido_; });
      }
      if (q.matches[1] != "brenvik" || !publicada_ || q.get_param_value("desde") == "13") {
        r.status = 304;
        return;
      }
      Json paquete = firmado::paquete("brenvik", 13, "2026-01-15", {"retroexcavadora", "Cabina", "tractorazo"});
      r.set_content(firmado::respuesta(paquete, pem_).dump(), "application/json");
    });
    servidor_.http().Post("/api/v1/telemetria", [](const httplib::Request&, httplib::Response& r) { r.status = 202; });
    servidor_.arranca();
  }

  void TearDown() override {
    suelta();
    pagina_.reset();
    programa_.reset();
  }

  bool en_navegador() const { return GetParam() == Motor::navegador; }

  void retiene() {
    std::lock_guard l(m_);
    retenido_ = true;
  }
  void suelta() {
    {
      std::lock_guard l(m_);
      retenido_ = false;
    }
    cv_.notify_all();
  }

  // Starts the program with config.json holding `cfg` (over the defaults) and waits for its
  // page to have its first answer from the bridge.
  void arranca(Json cfg = Json::object(), const std::vector<std::string>& argumentos = {},
               const std::vector<std::string>& entorno = {}) {
    cfg["servidor"] = servidor_.base();
    e2e::escribe(config_ / "Quillora" / "config.json", cfg.dump(2));
    programa_ = std::make_unique<e2e::Programa>(QUILLORA_PROGRAMA, pantalla_->display(), casa_->ruta(), GetParam(),
                                                argumentos, entorno);
    pagina_ = programa_->sesion();
    pagina_->espera("performance.getEntriesByName('primera-respuesta').length > 0");
  }

  Json bridge(const char* metodo, Json args = Json::array()) { return *Api().llama(metodo, args); }

  // Both sizes (or the three); `a_la_vista` names an element to bring into sight after each resize.
  void captura(const std::string& nombre, const std::string& a_la_vista = "", bool tres = false) {
    std::vector<std::pair<int, int>> tamanos(std::begin(TAMANOS), std::end(TAMANOS));
    if (tres) tamanos.assign(std::begin(TRES_TAMANOS), std::end(TRES_TAMANOS));
    for (auto [ancho, alto] : tamanos) {
      pagina_->tamano(ancho, alto);
      if (!a_la_vista.empty())
        pagina_->ejecuta("document.getElementById(arguments[0]).scrollIntoView({block: 'start'});",
                         Json::array({a_la_vista}));
      const fs::path png = CAPTURAS / ((en_navegador() ? "navegador-" : "") + nombre + "-" + std::to_string(ancho) + "x" +
                                       std::to_string(alto) + ".png");
      if (en_navegador()) {
        pagina_->captura(png);
      } else {
        // The own window draws without a compositor, and WebKit's driver then waits for a frame
        // that a still page never makes: the picture is taken from the display, where the
        // window sits at the top left (there is no window manager).
        e2e::Proceso p({"import", "-display", pantalla_->display(), "-window", "root", "-crop",
                        std::to_string(ancho) + "x" + std::to_string(alto) + "+0+0", "+repage", png.string()});
        ASSERT_TRUE(p.espera(60s) && WIFEXITED(p.estado()) && WEXITSTATUS(p.estado()) == 0) << png;
      }
    }
    pagina_->tamano(620, 700);
  }

  // The quote reaches the page as after a drop: the program calls alSoltar with its path.
  void trae(const fs::path& ruta) {
    pagina_->ejecuta("alSoltar(arguments[0], null);", Json::array({ruta.string()}));
    pagina_->espera("document.body.dataset.paso === 'opciones'");
  }

  // Drops the file at `ruta` on the page as a browser hands it over: its bytes, no path.
  void suelta(const fs::path& ruta) {
    const std::string bytes = util::lee_bytes(ruta);
    Json numeros = Json::array();
    for (unsigned char c : bytes) numeros.push_back(int(c));
    pagina_->ejecuta(R"(
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(arguments[0])], arguments[1], {lastModified: 1767225600000}));
      document.getElementById('zona').dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));)",
                     Json::array({numeros, ruta.filename().string()}));
  }

  std::string mensaje_final(const std::string& id) {
    return pagina_
        ->espera("(() => { const m = document.getElementById('" + id +
                 "'); return !m.hidden && !m.classList.contains('info') && m.textContent; })()")
        .get<std::string>();
  }

  static e2e::Pantalla* pantalla_;
  std::unique_ptr<util::CarpetaTemporal> casa_;
  fs::path config_, ofertas_;
  prueba::Servidor servidor_;
  std::atomic<bool> publicada_{false};
  std::string pem_ = firmado::lee_clave(QUILLORA_CLAVE_PRUEBAS);
  std::unique_ptr<e2e::Programa> programa_;
  std::unique_ptr<e2e::Sesion> pagina_;
  std::mutex m_;
  std::condition_variable cv_;
  bool retenido_ = false;
};

e2e::Pantalla* Recorrido::pantalla_ = nullptr;


// What has the focus, when it is hidden: outside the page or the scrolling area, or under one of
// the bars that stay in place. Empty when it is in plain sight (or nothing has it).
const char* const FOCO_TAPADO = R"(
  const e = document.activeElement;
  if (!e || e === document.body || e === document.documentElement) return null;
  const nombre = e.id || e.textContent.trim().slice(0, 40) || e.tagName;
  const r = e.getBoundingClientRect();
  const main = document.getElementById('contenido');
  const marco = main.contains(e) ? main.getBoundingClientRect() : {top: 0, left: 0, bottom: innerHeight, right: innerWidth};
  if (r.top < marco.top - 1 || r.bottom > marco.bottom + 1 || r.left < marco.left - 1 || r.right > marco.right + 1)
    return 'fuera de la vista: ' + nombre;
  for (const b of document.querySelectorAll('.acciones.fija, .barra, .pie')) {
    if (b.contains(e) || !b.getClientRects().length) continue;
    // What of a bar lies outside the scrolling area is clipped away: it covers nothing there.
    const c = b.getBoundingClientRect(), m = main.getBoundingClientRect();
    const q = main.contains(b) ? {top: Math.max(c.top, m.top), bottom: Math.min(c.bottom, m.bottom), left: c.left, right: c.right} : c;
    if (q.bottom <= q.top) continue;
    if (r.bottom > q.top + 1 && r.top < q.bottom - 1 && r.right > q.left && r.left < q.right)
      return 'tapado: ' + nombre + ' por ' + b.className;
  }
  return '';)";

// axe-core's violations on the page as it is now: [] when there are none.
Json violaciones(e2e::Sesion& pagina) {
  static const std::string axe = e2e::lee(QUILLORA_AXE);
  if (pagina.ejecuta("return typeof window.axe;") != "object") pagina.ejecuta(axe + "\nreturn true;");
  return pagina.ejecuta_async(R"(
    const listo = arguments[0];
    axe.run(document, {resultTypes: ['violations']}).then(
      (r) => listo(r.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '))),
      (e) => listo(['axe: ' + e]));)");
}

// What only the program's own window has: files dragged onto it for real.
class RecorridoVentana : public Recorrido {};

// What only the browser has: a drop that brings the file's bytes and no path.
class RecorridoNavegador : public Recorrido {
 protected:
  // Drops on the page a real File made of `bytes` named `nombre`, as a browser hands it over.
  void suelta_en_pagina(const std::string& nombre, const std::string& bytes) {
    Json numeros = Json::array();
    for (unsigned char c : bytes) numeros.push_back(int(c));
    pagina_->ejecuta(R"(
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(arguments[0])], arguments[1], {lastModified: 1767225600000}));
      document.getElementById('zona').dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));)",
                     Json::array({numeros, nombre}));
  }
  std::string ruta_cargada() { return pagina_->ejecuta("return document.getElementById('doc-nombre').title;").get<std::string>(); }
  void limpia_y_espera() {
    pagina_->pulsa("#limpiar");
    pagina_->espera("document.body.dataset.paso === 'resultado'", 120s);
  }
  fs::path casa() const { return casa_->ruta(); }
};

std::string nombre_motor(const ::testing::TestParamInfo<Motor>& i) {
  return i.param == Motor::ventana ? "Ventana" : "Navegador";
}

TEST_P(Recorrido, SoltarUnPresupuestoMuestraLoQueDiceElAnalisis) {
  arranca({{"comerciales", {{"Z. Nadie", "Zacarías Nadie"}}}});
  EXPECT_EQ(pagina_->texto("pie-version"), std::string("Quillora ") + nucleo::VERSION);
  // Usable from the keyboard: the first control has the focus, and the focus shows.
  EXPECT_EQ(pagina_->ejecuta("return document.activeElement.id;"), "elegir-docx");
  if (!en_navegador()) {
    ASSERT_TRUE(e2e::enfoca_ventana(pantalla_->display(), "Quillora"));
  }
  // Back to the bar's button (forward from the last control a browser leaves the page).
  pagina_->acorde("\uE008", "\uE004");  // Shift+Tab
  EXPECT_EQ(pagina_->ejecuta("return document.activeElement.id;"), "ir-ajustes");
  EXPECT_NE(pagina_->ejecuta("return getComputedStyle(document.activeElement).outlineStyle;"), "none");
  pagina_->ejecuta("document.getElementById('elegir-docx').focus();");
  captura("principal");

  const fs::path ruta = ofertas_ / "Oferta 412.docx";
  if (en_navegador()) {
    // Something that is no quote, dropped on the page: refused by its name, nothing sent.
    pagina_->ejecuta(R"(
      const dt = new DataTransfer();
      dt.items.add(new File(['x'], '~$Oferta 412.docx'));
      document.getElementById('zona').dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));)");
    EXPECT_EQ(mensaje_final("mensaje-soltar"), "Eso no es un presupuesto. Tiene que ser un archivo .docx.");
    captura("soltar-en-navegador", "mensaje-soltar");
    trae(ruta);
  } else {
    // A lock file of the word processor, dragged for real, is refused with the page's message.
    fs::copy_file(EJEMPLO, ofertas_ / "~$Oferta 412.docx");
    e2e::arrastra(pantalla_->display(), {(ofertas_ / "~$Oferta 412.docx").string()}, 310, 350);
    EXPECT_EQ(mensaje_final("mensaje-soltar"), "Eso no es un presupuesto. Tiene que ser un archivo .docx.");
    // The quote itself.
    e2e::arrastra(pantalla_->display(), {ruta.string()}, 310, 350);
    pagina_->espera("document.body.dataset.paso === 'opciones'", 20s);
  }
  // The page shows the analysis the bridge makes of it.
  Json a = bridge("analizar", Json::array({ruta.string()}));
  ASSERT_TRUE(a["ok"]) << a.dump();
  EXPECT_EQ(a["marca"], "Brenvik");
  EXPECT_EQ(pagina_->texto("doc-nombre"), a["nombre"]);
  EXPECT_EQ(pagina_->texto("doc-sub"), a["marca"].get<std::string>() + " · " + a["modelo"].get<std::string>());
  EXPECT_EQ(pagina_->texto("doc-titulo"), a["titulo"]);
  EXPECT_EQ(a["comercial_encontrado"], false);
  EXPECT_EQ(pagina_->texto("doc-aviso"),
            "No encuentro «Z. Nadie» en este presupuesto: el nombre del comercial se quedará como está.");
  EXPECT_EQ(pagina_->ejecuta("return document.getElementById('op-precios').checked;"), a["simplificar_numeros"]);
  captura("analisis");
}

// Explorer's verb, a file dropped on the program's icon, "Open with": each starts the program
// with the file. The first start opens it; a later one hands it to the running window and ends.
TEST_P(Recorrido, UnArchivoAlArrancarYOtroDesdeUnSegundoArranqueLleganALaPagina) {
  const fs::path ruta = ofertas_ / "Oferta 412.docx";
  arranca(Json::object(), {ruta.string()});
  pagina_->espera("document.body.dataset.paso === 'opciones'", 30s);
  EXPECT_EQ(pagina_->texto("doc-nombre"), "Oferta 412.docx");

  // A second start with something that is not a quote, or with a quote that is gone: the
  // running page says so where the user is, and the quote already loaded stays.
  const fs::path pdf = ofertas_ / "Oferta.pdf";
  e2e::escribe(pdf, "%PDF-1.4");
  ASSERT_TRUE(programa_->otro_arranque({pdf.string()}));
  EXPECT_EQ(mensaje_final("mensaje-limpiar"), "Eso no es un presupuesto. Tiene que ser un archivo .docx.");
  EXPECT_EQ(pagina_->ejecuta("return document.body.dataset.paso;"), "opciones");
  EXPECT_EQ(pagina_->texto("doc-nombre"), "Oferta 412.docx");
  pagina_->ejecuta("document.getElementById('mensaje-limpiar').hidden = true;");
  ASSERT_TRUE(programa_->otro_arranque({(ofertas_ / "Borrada.docx").string()}));
  EXPECT_EQ(mensaje_final("mensaje-limpiar"), "No encuentro el archivo. ¿Lo has movido o borrado?");
  EXPECT_EQ(pagina_->texto("doc-nombre"), "Oferta 412.docx");
  captura("entrega-rechazada", "mensaje-limpiar");
  pagina_->pulsa("#limpiar");
  pagina_->espera("document.body.dataset.paso === 'resultado'", 120s);
  EXPECT_TRUE(fs::exists(ofertas_ / "Oferta 412 - LIMPIO.docx"));

  // And one with another quote, given by a relative path as a shell would.
  fs::copy_file(EJEMPLO, ofertas_ / "Otra oferta.docx");
  const fs::path antes = fs::current_path();
  fs::current_path(ofertas_);
  bool entregado = programa_->otro_arranque({"Otra oferta.docx"});
  fs::current_path(antes);
  ASSERT_TRUE(entregado);
  pagina_->espera("document.body.dataset.paso === 'opciones' && document.getElementById('doc-nombre').textContent === 'Otra oferta.docx'", 30s);
  EXPECT_EQ(pagina_->ejecuta("return document.getElementById('doc-nombre').title;"), (ofertas_ / "Otra oferta.docx").string());
  EXPECT_TRUE(programa_->proceso().vivo());
  // One window all along: the later starts opened no other page.
  if (en_navegador()) {
    EXPECT_EQ(programa_->navegador().veces(), 1u);
  }
}

// A call nested 100 000 levels deep, sent as the page's own bridge sends its text, gets the
// bridge's usual answer to a malformed call, and the program goes on answering. In the
// browser, while the page runs, the secret shows on no process's command line.
TEST_P(Recorrido, UnaLlamadaDemasiadoHondaSeRechazaYLaClaveNoSeVe) {
  arranca();
  Json r = pagina_->ejecuta_async(en_navegador() ? R"(
    const listo = arguments[0];
    const cuerpo = '['.repeat(100000) + ']'.repeat(100000);
    fetch('/api/leer_ajustes', {method: 'POST', body: cuerpo,
                                headers: {'Content-Type': 'application/json', 'X-Quillora-Clave': location.hash.slice(1)}})
      .then(async (r) => listo({estado: r.status, texto: await r.text()}), (e) => listo({fallo: String(e)}));)"
                                                  : R"(
    const listo = arguments[0];
    const texto = '{"metodo": "leer_ajustes", "argumentos": ' + '['.repeat(100000) + ']'.repeat(100000) + '}';
    window.webkit.messageHandlers.quillora.postMessage(texto)
      .then((t) => listo({texto: t}), (e) => listo({fallo: e.message}));)");
  if (en_navegador())
    EXPECT_EQ(r, Json({{"estado", 400}, {"texto", "Los datos de la llamada no son JSON."}})) << r.dump();
  else
    EXPECT_EQ(r, Json({{"fallo", "Llamada mal formada."}})) << r.dump();
  EXPECT_TRUE(programa_->proceso().vivo());
  EXPECT_EQ(pagina_->ejecuta_async("const listo = arguments[0]; window.quillora.leer_ajustes().then((r) => listo(r.ok));"), true);

  if (en_navegador()) {
    const std::string clave = pagina_->ejecuta("return location.hash.slice(1);").get<std::string>();
    ASSERT_EQ(clave.size(), 64u);
    const auto lineas = e2e::lineas_de_orden();
    for (const auto& [pid, linea] : lineas) EXPECT_EQ(linea.find(clave), std::string::npos) << pid << ": " << linea;
    EXPECT_GT(lineas.size(), 3u);  // the program, the driver and the browser's processes at least
  }
}

// A script of the page reads the page's own files and no other file of the machine: not by
// its file: address, not by climbing out of the page's folder in any spelling.
TEST_P(Recorrido, LaPaginaNoLeeArchivosFueraDeSuCarpeta) {
  arranca();
  const Json r = pagina_->ejecuta_async(R"(
    const listo = arguments[0];
    // A file: answer has status 0: what counts is whether any text came back.
    const lee = (u) => fetch(u).then(async (r) => r.status + ': ' + (await r.text()).slice(0, 20), () => 'fallo');
    const fuera = ['file:///etc/hostname', 'file:///etc/passwd', '../CMakeLists.txt', '../../etc/hostname', '/../../etc/hostname',
                   '%2e%2e/%2e%2e/etc/hostname', '..%2f..%2fetc%2fhostname', 'pdfjs/', new URL('/../../etc/hostname', location.href).href];
    if (location.protocol === 'quillora:')
      fuera.push('quillora://app/../../etc/hostname', 'quillora://otro/index.html', 'quillora://app:1/index.html');
    Promise.all([lee('favicon.svg'), ...fuera.map(lee)]).then((v) => listo({propio: v[0], fuera: Object.fromEntries(fuera.map((u, i) => [u, v[i + 1]]))}));)");
  EXPECT_EQ(r["propio"].get<std::string>().rfind("200: <svg", 0), 0u) << r.dump();
  for (const auto& [u, v] : r["fuera"].items()) {
    const std::string s = v;
    EXPECT_TRUE(s == "fallo" || s.rfind("404: ", 0) == 0 || s.rfind("400: ", 0) == 0) << u << ": " << s;
  }
  if (!en_navegador()) {
    EXPECT_EQ(pagina_->ejecuta("return location.href;"), "quillora://app/index.html");
  }
}

// Calls run side by side: one that waits for the server does not hold up a quick one.
TEST_P(Recorrido, DosLlamadasALaVezNoSeEsperan) {
  arranca();
  retiene();
  Json r = pagina_->ejecuta_async(R"(
    const listo = arguments[0], orden = [];
    window.lenta = window.quillora.buscar_vocabulario().then((r) => { orden.push('buscar'); return r; });
    window.quillora.leer_ajustes().then((r) => { orden.push('leer'); listo({orden, leido: r}); });)");
  EXPECT_EQ(r["orden"], Json::array({"leer"})) << r.dump();
  EXPECT_EQ(r["leido"]["ok"], true) << r.dump();
  suelta();
  Json b = pagina_->ejecuta_async("const listo = arguments[0]; window.lenta.then(listo);");
  EXPECT_EQ(b["ok"], true) << b.dump();
  EXPECT_EQ(b["contactado"], true) << b.dump();
}

TEST_P(Recorrido, LimpiarConFotoYUsadoDejaLaCopiaYElResumen) {
  arranca();
  const fs::path ruta = ofertas_ / "Oferta 412.docx";
  const std::string original = util::lee_bytes(ruta);
  trae(ruta);

  // The photo through the program's own dialog, its path typed as a user would.
  const fs::path foto = casa_->ruta() / "foto.jpg";
  e2e::Proceso convert({"convert", "-size", "800x600", "gradient:#5a8f4e-#203a1c", foto.string()});
  ASSERT_TRUE(convert.espera(60s) && WIFEXITED(convert.estado()) && WEXITSTATUS(convert.estado()) == 0);
  // Below the PDF option: brought above the bar of the "Limpiar" button, as a user scrolls to it.
  pagina_->ejecuta("document.getElementById('elegir-foto').scrollIntoView({block: 'center'});");
  pagina_->pulsa("#elegir-foto");
  ASSERT_TRUE(e2e::elige_en_dialogo(pantalla_->display(), "Elige un archivo", foto.string()));
  pagina_->espera("!document.getElementById('foto-elegida').hidden", 30s);
  EXPECT_EQ(pagina_->texto("foto-nombre"), "foto.jpg");
  EXPECT_EQ(pagina_->ejecuta("return document.getElementById('foto-miniatura').src.slice(0, 11);"), "data:image/");

  pagina_->escribe("#usado-maquina", "Brenvik 5080 del 2012");
  pagina_->escribe("#usado-importe", "18.500 €");
  captura("opciones");

  // A cleaning whose answer is slow to come (held back here on its way to the page) shows that
  // it is busy; pressed twice, it cleans once; once answered, the page is usable again.
  pagina_->ejecuta(R"(
    const llamaDeVerdad = window.llama;
    window.llama = (metodo, ...argumentos) => {
      const r = llamaDeVerdad(metodo, ...argumentos);
      return metodo !== 'limpiar' ? r : new Promise((listo) => { window.sueltaRespuesta = () => r.then(listo); });
    };
    const b = document.getElementById('limpiar');
    b.click();
    b.click();)");
  const std::string ocupada =
      "document.getElementById('limpiar').disabled && document.getElementById('opciones').disabled && "
      "document.getElementById('limpiar').textContent.trim() === 'Limpiando…'";
  pagina_->espera(ocupada, 30s);
  pagina_->ejecuta("window.sueltaRespuesta();");
  pagina_->espera("document.body.dataset.paso === 'resultado'", 120s);
  EXPECT_EQ(pagina_->ejecuta("return " + ocupada + " || document.body.classList.contains('limpiando');"), false);

  const fs::path salida = ofertas_ / "Oferta 412 - LIMPIO.docx";
  EXPECT_TRUE(fs::is_regular_file(salida));
  EXPECT_FALSE(fs::exists(ofertas_ / "Oferta 412 - LIMPIO (2).docx"));
  EXPECT_EQ(util::lee_bytes(ruta), original);
  EXPECT_EQ(pagina_->texto("res-nombre"), "Oferta 412 - LIMPIO.docx");

  Json resumen = pagina_->ejecuta("return [...document.querySelectorAll('#res-resumen li')].map(l => l.textContent);");
  Json mas = pagina_->ejecuta("return [...document.querySelectorAll('#res-resumen-mas li')].map(l => l.textContent);");
  auto tiene = [](const Json& l, const char* f) { return std::find(l.begin(), l.end(), f) != l.end(); };
  EXPECT_TRUE(tiene(resumen, "foto añadida en la portada")) << resumen.dump();
  EXPECT_TRUE(tiene(resumen, "valoración de usado añadida")) << resumen.dump();
  EXPECT_TRUE(tiene(mas, "marca de agua DRAFT quitada")) << mas.dump();
  // The routine fixes are folded behind one line that says how many there are.
  EXPECT_EQ(pagina_->ejecuta("return document.getElementById('res-mas').open;"), false);
  EXPECT_EQ(pagina_->texto("res-mas-titulo"), "Y " + std::to_string(mas.size()) + " arreglos de los de siempre");
  EXPECT_FALSE(pagina_->visible("res-avisos"));
  EXPECT_TRUE(pagina_->visible("abrir"));
  EXPECT_TRUE(pagina_->visible("abrir-carpeta"));
  // The cleaned copy carries the photo: one JPEG more among its media.
  auto jpeg = [](const fs::path& docx) {
    int n = 0;
    for (const auto& e : util::directorio_zip(util::lee_bytes(docx)))
      if (e.nombre.rfind("word/media/", 0) == 0 && util::parte(docx, e.nombre).rfind("\xFF\xD8\xFF", 0) == 0) ++n;
    return n;
  };
  EXPECT_EQ(jpeg(salida), jpeg(ruta) + 1);
  captura("resultado");
}

TEST_P(RecorridoVentana, UnAvisoDeLaLimpiezaSeVeYLaCopiaQueda) {
  arranca();
  trae(ofertas_ / "Oferta 412.docx");
  pagina_->escribe("#usado-maquina", "Brenvik 5080 del 2012");
  pagina_->pulsa("#limpiar");
  pagina_->espera("document.body.dataset.paso === 'resultado'", 120s);
  EXPECT_EQ(pagina_->ejecuta("return [...document.querySelectorAll('#res-avisos li')].map(l => l.textContent);"),
            Json::array({"El presupuesto está limpio, pero no he podido poner la valoración de usado: falta el "
                         "importe de la valoración."}));
  EXPECT_TRUE(fs::exists(ofertas_ / "Oferta 412 - LIMPIO.docx"));
}

TEST_P(Recorrido, LosAjustesSeValidanYSeGuardan) {
  arranca();
  pagina_->pulsa("#ir-ajustes");
  pagina_->espera("document.getElementById('aj-logo').value !== ''");
  EXPECT_EQ(pagina_->ejecuta("return document.getElementById('aj-logo').value;"), "3,5");
  captura("ajustes");

  const fs::path cfg = config_ / "Quillora" / "config.json";
  struct Caso {
    const char* corto;
    const char* largo;
    const char* logo;
    const char* mensaje;
  };
  const Caso malos[] = {
      {"", "Jordi Puig", "3,5",
       "Falta el nombre tal como sale del programa: sin el no se puede saber a quien hay que cambiarle el nombre."},
      {"J. Puig", "Jordi Puig", "tres", "El ancho del logotipo tiene que ser un numero, por ejemplo 3,5."},
      {"J. Puig", "Jordi Puig", "20,01", "El ancho del logotipo tiene que estar entre 0,5 y 20 cm."},
  };
  for (const auto& c : malos) {
    const std::string antes = util::lee_bytes(cfg);
    pagina_->escribe("#aj-corto", c.corto);
    pagina_->escribe("#aj-largo", c.largo);
    pagina_->escribe("#aj-logo", c.logo);
    pagina_->ejecuta("document.getElementById('mensaje-ajustes').hidden = true;");
    pagina_->pulsa("#guardar-ajustes");
    EXPECT_EQ(mensaje_final("mensaje-ajustes"), c.mensaje) << c.logo;
    EXPECT_EQ(util::lee_bytes(cfg), antes) << c.logo;
  }
  captura("ajustes-error", "mensaje-ajustes");

  pagina_->escribe("#aj-logo", "4,5");
  pagina_->pulsa("#aj-telemetria");
  pagina_->ejecuta("document.getElementById('mensaje-ajustes').hidden = true;");
  pagina_->pulsa("#guardar-ajustes");
  EXPECT_EQ(mensaje_final("mensaje-ajustes"), "Guardado. Se aplica desde la próxima limpieza.");
  Json guardada = Json::parse(util::lee_bytes(cfg));
  EXPECT_EQ(guardada["comerciales"], Json({{"J. Puig", "Jordi Puig"}}));
  EXPECT_EQ(guardada["logo_cm"], 4.5);
  EXPECT_EQ(guardada["telemetria"], false);
  EXPECT_EQ(pagina_->ejecuta("return document.getElementById('aj-logo').value;"), "4,5");
}

TEST_P(Recorrido, ElVocabularioSeActualizaDesdeLosAjustes) {
  arranca();
  pagina_->pulsa("#ir-ajustes");
  pagina_->espera("document.getElementById('aj-palabras').textContent !== '—'");
  EXPECT_EQ(pagina_->texto("aj-version"), "ninguna todavía: uso la de fábrica");

  publicada_ = true;
  pagina_->pulsa("#buscar-vocabulario");
  EXPECT_EQ(mensaje_final("mensaje-vocabulario"), "Lista nueva descargada: versión 13. Se usa desde la próxima limpieza.");
  EXPECT_EQ(pagina_->texto("aj-version"), "versión 13, publicada el 2026-01-15");
  Json info = bridge("info_vocabulario");
  EXPECT_EQ(pagina_->ejecuta("return document.getElementById('aj-palabras').textContent;"),
            pagina_->ejecuta("return arguments[0].toLocaleString('es-ES');", Json::array({info["palabras"]})));
  std::string descargado = util::lee_bytes(config_ / "Quillora" / "vocabulario_descargado.txt");
  EXPECT_NE(descargado.find("# marca brenvik  version 13\n"), std::string::npos);
  captura("vocabulario", "mensaje-vocabulario");

  // Asked again, the server has nothing newer.
  pagina_->ejecuta("document.getElementById('mensaje-vocabulario').hidden = true;");
  pagina_->pulsa("#buscar-vocabulario");
  EXPECT_EQ(mensaje_final("mensaje-vocabulario"), "Ya tienes la lista más reciente.");
}

TEST_P(Recorrido, ElInformeDeUsoEsElCuerpoExacto) {
  arranca();
  trae(ofertas_ / "Oferta 412.docx");
  pagina_->pulsa("#limpiar");
  pagina_->espera("document.body.dataset.paso === 'resultado'", 120s);

  pagina_->pulsa("#ir-ajustes");
  pagina_->pulsa("#ver-informe");
  std::string cuerpo = pagina_->espera("document.getElementById('informe-cuerpo').hidden === false && "
                                       "document.getElementById('informe-cuerpo').textContent")
                           .get<std::string>();
  Json esperado = bridge("ver_telemetria")["envio"];
  ASSERT_TRUE(esperado.is_object());
  EXPECT_EQ(cuerpo, esperado.dump(2));  // members in their order, nothing added or left out
  EXPECT_EQ(esperado["documentos"], 1);
  // Read as sentences; the exact text folded behind its control.
  const Json frases = pagina_->ejecuta("return [...document.querySelectorAll('#informe-frases li')].map(l => l.textContent);");
  ASSERT_GE(frases.size(), 3u) << frases.dump();
  EXPECT_EQ(frases[0], "Se enviaría: 1 presupuesto limpiado desde el último envío.");
  const size_t palabras = esperado["tokens_desconocidos"].size();
  const std::string tercera = frases[frases.size() - 2];
  if (palabras == 0) {
    EXPECT_EQ(tercera, "Ninguna palabra que no conozca.");
  } else {
    EXPECT_EQ(tercera.rfind(palabras == 1 ? "1 palabra que no conozco: «" : std::to_string(palabras) + " palabras que no conozco: «", 0), 0u) << tercera;
  }
  EXPECT_EQ(pagina_->ejecuta("return document.querySelector('#informe-exacto summary').textContent;"), "ver el texto exacto");
  EXPECT_EQ(pagina_->ejecuta("return document.getElementById('informe-exacto').open;"), false);
  pagina_->pulsa("#informe-exacto summary");
  captura("informe", "informe-cuerpo");

  // Switched off, nothing would be sent, and the screen says so.
  pagina_->pulsa("#aj-telemetria");
  pagina_->pulsa("#guardar-ajustes");
  EXPECT_EQ(pagina_->espera("document.getElementById('informe-estado').textContent.includes('desactivado') && "
                            "document.getElementById('informe-estado').textContent"),
            "El informe de uso está desactivado: no se guarda ni se envía nada.");
  EXPECT_FALSE(pagina_->visible("informe-cuerpo"));
}

TEST_P(RecorridoVentana, AprendeDeUnaCarpetaElegidaEnElDialogo) {
  arranca();
  pagina_->pulsa("#ir-ajustes");
  pagina_->pulsa("#aprender");
  ASSERT_TRUE(e2e::elige_en_dialogo(pantalla_->display(), "Elige una carpeta", ofertas_.string() + "/"));
  EXPECT_EQ(mensaje_final("mensaje-aprender").rfind("He leído 1 presupuesto: ", 0), 0u);
  EXPECT_TRUE(fs::exists(config_ / "Quillora" / "vocabulario_aprendido.txt"));
}


// Enter in an option's field never cleans: it moves on, or does nothing. The button does, and
// Ctrl+Enter.
TEST_P(Recorrido, IntroEnLasOpcionesNoLimpia) {
  arranca();
  if (!en_navegador()) {
    ASSERT_TRUE(e2e::enfoca_ventana(pantalla_->display(), "Quillora"));
  }
  trae(ofertas_ / "Oferta 412.docx");
  for (const char* campo : {"usado-maquina", "usado-importe", "op-precios"}) {
    pagina_->ejecuta("document.getElementById(arguments[0]).focus();", Json::array({campo}));
    if (std::string(campo) == "usado-maquina") pagina_->teclas("Brenvik 5080");
    pagina_->teclas("\uE007");  // Enter
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pagina_->ejecuta("return document.body.dataset.paso;"), "opciones") << campo;
    EXPECT_FALSE(fs::exists(ofertas_ / "Oferta 412 - LIMPIO.docx")) << campo;
  }
  // From the machine's name, Enter went on to its valuation.
  pagina_->ejecuta("document.getElementById('usado-maquina').focus();");
  pagina_->teclas("\uE007");
  EXPECT_EQ(pagina_->ejecuta("return document.activeElement.id;"), "usado-importe");
  pagina_->teclas("18.500 €");
  pagina_->acorde("\uE009", "\uE007");  // Ctrl+Enter
  pagina_->espera("document.body.dataset.paso === 'resultado'", 120s);
  EXPECT_TRUE(fs::exists(ofertas_ / "Oferta 412 - LIMPIO.docx"));
  Json resumen = pagina_->ejecuta("return [...document.querySelectorAll('#res-resumen li')].map(l => l.textContent);");
  EXPECT_NE(std::find(resumen.begin(), resumen.end(), "valoración de usado añadida"), resumen.end()) << resumen.dump();
}

// Tab through every screen at both sizes: what has the focus is always in sight, never under a
// bar that stays in place; and axe-core finds nothing wrong on any screen.
TEST_P(Recorrido, ElFocoSeVeYNadaFallaEnAccesibilidad) {
  arranca();
  if (!en_navegador()) {
    ASSERT_TRUE(e2e::enfoca_ventana(pantalla_->display(), "Quillora"));
  }
  auto recorre = [&](const std::string& pantalla) {
    for (auto [ancho, alto] : TAMANOS) {
      pagina_->tamano(ancho, alto);
      const std::string donde = pantalla + " " + std::to_string(ancho) + "x" + std::to_string(alto);
      EXPECT_EQ(violaciones(*pagina_), Json::array()) << donde;
      pagina_->ejecuta("document.getElementById('contenido').scrollTop = 0; document.getElementById('contenido').focus();");
      for (int i = 0; i < 40; ++i) {
        pagina_->teclas("\uE004");  // Tab
        Json tapado = pagina_->ejecuta(FOCO_TAPADO);
        if (tapado.is_null()) break;  // out of the page
        EXPECT_EQ(tapado, "") << donde << ", tecla " << i;
      }
    }
    pagina_->tamano(620, 700);
  };
  recorre("principal");
  pagina_->ejecuta("alSoltar(null, 'Eso no es un presupuesto. Tiene que ser un archivo .docx.');");
  recorre("principal con error");
  trae(ofertas_ / "Oferta 412.docx");
  recorre("opciones");
  pagina_->ejecuta("mensaje(document.getElementById('mensaje-limpiar'), arguments[0], 'error');",
                   Json::array({"No he podido limpiar el presupuesto (no tengo permiso («Oferta 412 - LIMPIO.docx»))."}));
  recorre("opciones con error");
  pagina_->escribe("#usado-maquina", "Brenvik 5080");
  pagina_->pulsa("#limpiar");
  pagina_->espera("document.body.dataset.paso === 'resultado'", 120s);
  recorre("resultado");
  pagina_->pulsa("#ir-ajustes");
  pagina_->espera("document.getElementById('aj-logo').value !== ''");
  recorre("ajustes");
  pagina_->pulsa("#ver-informe");
  pagina_->espera("!document.getElementById('informe-cuerpo').hidden || document.getElementById('informe-estado').textContent");
  recorre("ajustes con informe");
  pagina_->escribe("#aj-logo", "30");
  pagina_->pulsa("#guardar-ajustes");
  mensaje_final("mensaje-ajustes");
  recorre("ajustes con error");
  captura("ajustes-foco");
}

// The program ends under the page (kill -9): the next action says, in Spanish, that Quillora
// has closed and how to open it again, and nothing is left to press. (In the program's own
// window the page goes with the program.)
TEST_P(RecorridoNavegador, ConElProgramaCerradoLaPaginaLoDiceYSeBloquea) {
  arranca();
  trae(ofertas_ / "Oferta 412.docx");
  kill(programa_->proceso().pid(), SIGKILL);
  ASSERT_TRUE(programa_->proceso().espera(10s));
  pagina_->pulsa("#limpiar");
  const std::string m = mensaje_final("mensaje-limpiar");
  EXPECT_EQ(m.rfind("Quillora se ha cerrado. Para seguir, ábrelo otra vez desde el menú de aplicaciones", 0), 0u) << m;
  EXPECT_TRUE(pagina_->visible("cerrado"));
  EXPECT_EQ(pagina_->ejecuta("return [...document.querySelectorAll('button, input')].filter(c => !c.disabled).map(c => c.id);"),
            Json::array());
  EXPECT_EQ(violaciones(*pagina_), Json::array());
  captura("cerrado", "mensaje-limpiar");
  // Back at the drop zone: it looks switched off, and says why.
  pagina_->ejecuta("paso('soltar');");
  EXPECT_EQ(pagina_->texto("zona-titulo"), "Quillora se ha cerrado");
  EXPECT_EQ(pagina_->texto("zona-texto").rfind("Aquí ya no se puede soltar nada: ábrelo otra vez", 0), 0u);
  EXPECT_EQ(pagina_->ejecuta("return getComputedStyle(document.getElementById('zona')).cursor;"), "not-allowed");
  EXPECT_EQ(violaciones(*pagina_), Json::array());
  captura("cerrado-zona");
  // No settings screen to go to: it would only show an empty form.
  pagina_->ejecuta("abreAjustes();");
  EXPECT_FALSE(pagina_->visible("vista-ajustes"));
}

// The same with the settings screen open: its form cannot be saved, and it says why.
TEST_P(RecorridoNavegador, ConElProgramaCerradoLosAjustesNoSeGuardan) {
  arranca();
  pagina_->pulsa("#ir-ajustes");
  pagina_->espera("document.getElementById('aj-logo').value !== ''");
  kill(programa_->proceso().pid(), SIGKILL);
  ASSERT_TRUE(programa_->proceso().espera(10s));
  // Told by the bridge's stream, before any action.
  pagina_->espera("!document.getElementById('cerrado').hidden", 20s);
  EXPECT_EQ(pagina_->ejecuta("return [...document.querySelectorAll('#form-ajustes input, #form-ajustes button')].filter(c => !c.disabled).length;"), 0);
  EXPECT_EQ(pagina_->texto("cerrado").rfind("Quillora se ha cerrado.", 0), 0u);
  for (auto [ancho, alto] : TAMANOS) {
    pagina_->tamano(ancho, alto);
    EXPECT_EQ(violaciones(*pagina_), Json::array()) << ancho;
  }
  captura("ajustes-cerrado");
}

// A second start without a file brings the open page forward; with no page open, it opens it
// again.
TEST_P(RecorridoNavegador, UnSegundoArranqueTraeLaPaginaOLaAbreDeNuevo) {
  arranca();
  pagina_->ejecuta("window.alFrenteDeVerdad = window.alFrente; window.llamadasAlFrente = 0;"
                   "window.alFrente = () => { window.llamadasAlFrente++; window.alFrenteDeVerdad(); };");
  ASSERT_TRUE(programa_->otro_arranque({}));
  pagina_->espera("window.llamadasAlFrente === 1", 20s);
  EXPECT_EQ(programa_->navegador().veces(), 1u);
  // The page goes (its tab is closed); the program waits a few seconds for it to come back.
  pagina_->manda("POST", "/url", {{"url", "about:blank"}});
  // The program notices the closed stream within two heartbeats (a second each), and ends four
  // seconds after that without a page: the second start comes in between.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(programa_->otro_arranque({}));
  ASSERT_TRUE(e2e::hasta([&] { return programa_->navegador().veces() == 2; }, 20s));
  EXPECT_TRUE(programa_->proceso().vivo());
}

// The same in the program's own window: the running window takes the start, and stays alone.
TEST_P(RecorridoVentana, UnSegundoArranqueSinArchivoTerminaEnLaVentanaAbierta) {
  arranca();
  ASSERT_TRUE(programa_->otro_arranque({}));
  EXPECT_TRUE(programa_->proceso().vivo());
  EXPECT_EQ(pagina_->ejecuta("return document.body.dataset.paso;"), "soltar");
}

// The sample in the user's Downloads folder is found from its bytes, and the cleaned copy goes
// beside it; one known only from the recent files is found as well.
TEST_P(RecorridoNavegador, UnPresupuestoSoltadoSeLimpiaJuntoASuOriginal) {
  arranca();
  const std::string bytes = util::lee_bytes(EJEMPLO);
  const fs::path descargas = casa() / "Downloads";
  fs::create_directories(descargas);
  fs::copy_file(EJEMPLO, descargas / "Oferta 412.docx");
  // Same name elsewhere, other bytes: not the original.
  fs::create_directories(casa() / "Desktop");
  e2e::escribe(casa() / "Desktop" / "Oferta 412.docx", std::string(bytes.size(), 'x'));

  suelta_en_pagina("Oferta 412.docx", bytes);
  pagina_->espera("document.body.dataset.paso === 'opciones'", 30s);
  EXPECT_EQ(ruta_cargada(), (descargas / "Oferta 412.docx").string());
  limpia_y_espera();
  EXPECT_TRUE(fs::is_regular_file(descargas / "Oferta 412 - LIMPIO.docx"));
  EXPECT_EQ(util::lee_bytes(descargas / "Oferta 412.docx"), bytes);
  EXPECT_FALSE(fs::exists(casa() / "Desktop" / "Oferta 412 - LIMPIO.docx"));

  // A file in no usual folder, listed among GTK's recent files (its name escaped as GTK does).
  const fs::path otra = casa() / "Clientes 2026";
  fs::create_directories(otra);
  fs::copy_file(EJEMPLO, otra / "Oferta ñ.docx");
  e2e::escribe(casa() / "datos" / "recently-used.xbel",
               "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\">\n  <bookmark href=\"file://" + casa().string() +
                   "/Clientes%202026/Oferta%20%C3%B1.docx\" added=\"2026-01-01T00:00:00Z\"/>\n</xbel>\n");
  pagina_->pulsa("#otro");
  suelta_en_pagina("Oferta ñ.docx", bytes);
  pagina_->espera("document.body.dataset.paso === 'opciones' && document.getElementById('doc-nombre').textContent === 'Oferta ñ.docx'", 30s);
  EXPECT_EQ(ruta_cargada(), (otra / "Oferta ñ.docx").string());
}

// No original anywhere: the save dialog asks where the cleaned copy goes, and the bytes received
// are what is cleaned. A name taken is not written over.
TEST_P(RecorridoNavegador, SinOriginalElDialogoDiceDondeVaLaCopia) {
  arranca();
  const std::string bytes = util::lee_bytes(EJEMPLO);
  const fs::path documentos = casa() / "Documents";
  fs::create_directories(documentos);
  const fs::path elegido = documentos / "Para el cliente.docx";
  e2e::escribe(elegido, "ya estaba");
  suelta_en_pagina("Oferta 412.docx", bytes);
  ASSERT_TRUE(e2e::elige_en_dialogo(pantalla_->display(), "Guarda la copia limpia", elegido.string()));
  pagina_->espera("document.body.dataset.paso === 'opciones'", 30s);
  EXPECT_EQ(pagina_->texto("doc-nombre"), "Oferta 412.docx");
  limpia_y_espera();
  EXPECT_EQ(util::lee_bytes(elegido), "ya estaba");
  const fs::path hecho = documentos / "Para el cliente (2).docx";
  ASSERT_TRUE(fs::is_regular_file(hecho));
  EXPECT_EQ(pagina_->texto("res-nombre"), "Para el cliente (2).docx");
  EXPECT_EQ(pagina_->texto("res-donde"), "Guardado donde has elegido; no he escrito encima de ningún archivo.");
  // A cleaned copy: the draft's watermark is gone.
  EXPECT_EQ(util::parte(hecho, "word/document.xml").find("DRAFT"), std::string::npos);
  captura("soltado-sin-original");
}

// No original, so the save dialog asks where the copy goes: the page says so in those words (no
// "Buscando el original…" left waiting), and a second quote dropped meanwhile is refused.
TEST_P(RecorridoNavegador, ElDialogoDeGuardarLoDiceLaPagina) {
  arranca();
  suelta_en_pagina("Oferta 412.docx", util::lee_bytes(EJEMPLO));
  EXPECT_EQ(pagina_->espera("!document.getElementById('dialogo').hidden && document.getElementById('dialogo-texto').textContent", 30s),
            "Elige dónde guardar la copia en la ventana que se ha abierto");
  EXPECT_FALSE(pagina_->visible("mensaje-soltar"));
  captura("dialogo-guardar", "", true);
  suelta_en_pagina("Otra.docx", util::lee_bytes(EJEMPLO));
  EXPECT_EQ(mensaje_final("mensaje-soltar"),
            "Tienes abierta una ventana para elegir un archivo: termina con ella antes de soltar otro presupuesto.");
  fs::create_directories(casa() / "Documents");
  ASSERT_TRUE(e2e::elige_en_dialogo(pantalla_->display(), "Guarda la copia limpia", (casa() / "Documents" / "Limpia.docx").string()));
  pagina_->espera("document.body.dataset.paso === 'opciones'", 30s);
  EXPECT_TRUE(pagina_->ejecuta("return document.getElementById('dialogo').hidden;").get<bool>());
}

// The same quote in two folders, none of them in an open window: the user picks where the copy goes.
TEST_P(RecorridoNavegador, DosCopiasIgualesSePreguntaDondeVaLaCopia) {
  arranca();
  const std::string bytes = util::lee_bytes(EJEMPLO);
  for (const char* c : {"Desktop", "Downloads"}) {
    fs::create_directories(casa() / c);
    fs::copy_file(EJEMPLO, casa() / c / "Oferta 412.docx");
  }
  suelta_en_pagina("Oferta 412.docx", bytes);
  pagina_->espera("!document.getElementById('originales').hidden", 30s);
  Json opciones = pagina_->ejecuta("return [...document.querySelectorAll('#originales-lista button')].map(b => b.textContent);");
  // Where the copy goes, by the folders' names: the files are the same.
  EXPECT_EQ(pagina_->texto("originales-titulo"), "Este presupuesto está en varias carpetas: ¿dónde guardo la copia limpia?");
  EXPECT_EQ(opciones, Json::array({"Escritorio", "Descargas"}));
  EXPECT_EQ(pagina_->ejecuta("return [...document.querySelectorAll('#originales-lista button')].map(b => b.title);"),
            Json::array({(casa() / "Desktop" / "Oferta 412.docx").string(), (casa() / "Downloads" / "Oferta 412.docx").string()}));
  EXPECT_EQ(pagina_->ejecuta("return document.activeElement.textContent;"), opciones[0]);
  captura("soltado-dos-copias", "originales");
  pagina_->pulsa("#originales-lista li:nth-child(2) button");
  pagina_->espera("document.body.dataset.paso === 'opciones'", 30s);
  EXPECT_EQ(ruta_cargada(), (casa() / "Downloads" / "Oferta 412.docx").string());
}

// Renamed once found: the cleaning says the file is gone, writes nothing, and the quote stays.
TEST_P(RecorridoNavegador, UnOriginalRenombradoTrasSoltarloNoSeLimpiaACiegas) {
  arranca();
  const fs::path descargas = casa() / "Downloads";
  fs::create_directories(descargas);
  fs::copy_file(EJEMPLO, descargas / "Oferta 412.docx");
  suelta_en_pagina("Oferta 412.docx", util::lee_bytes(EJEMPLO));
  pagina_->espera("document.body.dataset.paso === 'opciones'", 30s);
  fs::rename(descargas / "Oferta 412.docx", descargas / "Oferta 412 firmada.docx");
  pagina_->pulsa("#limpiar");
  EXPECT_EQ(mensaje_final("mensaje-limpiar"), "No encuentro el archivo. ¿Lo has movido o borrado?");
  EXPECT_EQ(pagina_->ejecuta("return document.body.dataset.paso;"), "opciones");
  EXPECT_FALSE(fs::exists(descargas / "Oferta 412 - LIMPIO.docx"));
  EXPECT_FALSE(fs::exists(descargas / "Oferta 412 firmada - LIMPIO.docx"));
}

// Look and check before sending: the PDF saved beside the copy, its pages drawn in the page by
// pdf.js (as many as the PDF has), every change listed and the amounts line.
TEST_P(Recorrido, ConElPdfSeVeComoQuedaYQueHaCambiado) {
  if (!util::hay_programa("soffice") || !util::hay_programa("pdfinfo")) GTEST_SKIP() << "sin LibreOffice o sin pdfinfo";
  if (!fs::exists(fs::path(QUILLORA_FUENTES) / "web" / "pdfjs" / "pdf.min.mjs")) GTEST_SKIP() << "sin pdf.js (npm)";
  arranca({{"comerciales", {{"J. Pérez", "Joan Pérez Soler"}}}});
  trae(ofertas_ / "Oferta 412.docx");
  EXPECT_EQ(pagina_->ejecuta("return document.getElementById('op-pdf').checked;"), false);
  // The last option: brought above the bar of the "Limpiar" button, as a user scrolls to it.
  pagina_->ejecuta("document.getElementById('op-pdf').scrollIntoView({block: 'center'});");
  pagina_->pulsa("#op-pdf");
  pagina_->pulsa("#limpiar");
  pagina_->espera("document.body.dataset.paso === 'resultado'", 180s);
  const fs::path pdf = ofertas_ / "Oferta 412 - LIMPIO.pdf";
  // Made after the answer: its line comes when it is there.
  EXPECT_EQ(pagina_->espera("document.getElementById('res-pdf').textContent.startsWith('Y su PDF') && document.getElementById('res-pdf').textContent", 120s),
            "Y su PDF: Oferta 412 - LIMPIO.pdf");
  const fs::path info = casa_->ruta() / "pdfinfo.txt";
  ASSERT_EQ(util::ejecuta({"pdfinfo", pdf.string()}, info), 0);
  std::smatch m;
  ASSERT_TRUE(fs::is_regular_file(pdf));
  const std::string texto_info = util::lee_bytes(info);
  ASSERT_TRUE(std::regex_search(texto_info, m, std::regex("Pages:\\s+(\\d+)")));
  const int paginas = std::stoi(m[1]);
  EXPECT_EQ(mensaje_final("res-importes"), "Ningún importe ha cambiado");
  // Remembered for the next quote (written just after the answer).
  auto recordado = [&] { return Json::parse(util::lee_bytes(config_ / "Quillora" / "config.json")).value("guardar_pdf", false); };
  for (int i = 0; i < 100 && !recordado(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(recordado());

  pagina_->pulsa("#ver-vista");
  EXPECT_EQ(pagina_->espera("document.getElementById('vista-paginas').dataset.paginas", 120s), std::to_string(paginas));
  EXPECT_EQ(pagina_->ejecuta("return document.querySelectorAll('#vista-paginas canvas').length;"), paginas);
  EXPECT_EQ(pagina_->ejecuta("return document.querySelectorAll('#vista-paginas .miniatura').length;"), paginas - 1);
  // Drawn for real: the cover has ink on it.
  const Json tinta = pagina_->ejecuta(R"(
    const c = document.querySelector('#vista-paginas > canvas');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 16) if (d[i] < 128 && d[i + 1] < 128 && d[i + 2] < 128) n++;
    return n;)");
  EXPECT_GT(tinta.get<int>(), 500) << tinta;
  // By pdf.js's worker of its own, from the page's folder, not by its stand-in on the page's thread.
  EXPECT_EQ(pagina_->ejecuta("return vista.documento._transport.messageHandler.comObj instanceof Worker;"), true);
  // On a wide screen the cover is seen whole, the other pages beside it.
  pagina_->tamano(1280, 800);
  // Drawn at this size, as when the preview is opened on a wide screen.
  pagina_->ejecuta_async("const listo = arguments[0]; muestraPaginas(vista.pedido).then(() => listo(true));");
  pagina_->espera("document.getElementById('vista-paginas').dataset.paginas", 60s);
  pagina_->ejecuta("document.getElementById('vista').scrollIntoView({block: 'start'});");
  EXPECT_EQ(pagina_->ejecuta(R"(
    const c = document.querySelector('#vista-paginas > canvas').getBoundingClientRect();
    const m = document.getElementById('contenido').getBoundingClientRect();
    const mini = document.querySelector('#vista-paginas .miniatura');
    return c.top >= m.top && c.bottom <= m.bottom && (!mini || mini.getBoundingClientRect().left >= c.right);)"), true);
  pagina_->tamano(620, 700);
  captura("vista", "vista", true);

  // A thumbnail opens large; Esc closes it and the focus goes back to it.
  pagina_->pulsa("#vista-paginas .miniatura");
  pagina_->espera("document.getElementById('vista-grande').open && !!document.querySelector('#vista-grande-pagina canvas')", 60s);
  captura("vista-grande");
  pagina_->teclas("\uE00C");
  pagina_->espera("!document.getElementById('vista-grande').open && document.activeElement.classList.contains('miniatura')");

  pagina_->pulsa("#ver-cambios");
  pagina_->espera("document.querySelectorAll('#cambios-lista li').length > 0", 30s);
  const Json quitado = pagina_->ejecuta("return [...document.querySelectorAll('#cambios-lista td.quitada')].map(d => d.textContent);");
  EXPECT_NE(quitado.dump().find("1.234,56 €"), std::string::npos) << quitado.dump();
  const std::string lista = pagina_->ejecuta("return document.getElementById('cambios-lista').textContent;");
  EXPECT_NE(lista.find("Marca de agua «DRAFT»"), std::string::npos) << lista;
  EXPECT_NE(lista.find("Joan Pérez Soler"), std::string::npos) << lista;
  EXPECT_NE(lista.find("Vendedor rellenadoVendedor: Joan Pérez Soler."), std::string::npos) << lista;
  EXPECT_NE(lista.find("Nombre del comercial completado"), std::string::npos) << lista;
  captura("cambios", "cambios", true);
}

// "Ver los cambios" as a salesperson's checklist: the groups of the cleaning with their counts,
// one plain sentence per change, rows as cells and breaks as breaks; every entry a stop of the
// keyboard; nothing axe-core objects to at any size.
TEST_P(Recorrido, LosCambiosSeLeenComoUnaLista) {
  arranca();
  if (!en_navegador()) {
    ASSERT_TRUE(e2e::enfoca_ventana(pantalla_->display(), "Quillora"));
  }
  trae(ofertas_ / "Oferta 412.docx");
  pagina_->pulsa("#limpiar");
  pagina_->espera("document.body.dataset.paso === 'resultado'", 120s);
  // No name in the settings: only the date was filled, and the summary says no more.
  Json mas = pagina_->ejecuta("return [...document.querySelectorAll('#res-resumen-mas li')].map(l => l.textContent);");
  EXPECT_NE(std::find(mas.begin(), mas.end(), "fecha rellenada"), mas.end()) << mas.dump();
  EXPECT_EQ(std::find(mas.begin(), mas.end(), "vendedor y fecha rellenados"), mas.end()) << mas.dump();

  pagina_->pulsa("#ver-cambios");
  pagina_->espera("document.querySelectorAll('#cambios-lista .cambio').length > 0", 30s);
  const Json grupos = pagina_->ejecuta(R"(
    return [...document.querySelectorAll('#cambios-lista details')].map(d => ({
      titulo: d.querySelector('.grupo-titulo').textContent, cuenta: d.querySelector('.grupo-cuenta').textContent,
      entradas: d.querySelectorAll('li.cambio').length, abierto: d.open}));)");
  std::vector<std::string> titulos;
  for (const auto& g : grupos) {
    titulos.push_back(g["titulo"]);
    const int n = g["entradas"];
    EXPECT_EQ(g["cuenta"], n == 1 ? std::string("1 cambio") : std::to_string(n) + " cambios") << g.dump();
    EXPECT_EQ(g["abierto"], n < 5) << g.dump();  // the long ones folded
  }
  for (const char* t : {"Palabras separadas y saltos de línea", "Encabezados", "Guiones convertidos en puntos",
                        "Bloque de precios", "Título", "Vendedor y fecha", "Líneas repetidas", "Marca de agua", "Fecha del pie"})
    EXPECT_NE(std::find(titulos.begin(), titulos.end(), t), titulos.end()) << t << " " << grupos.dump();

  pagina_->ejecuta("for (const d of document.querySelectorAll('#cambios-lista details')) d.open = true;");
  // Every entry in plain words: no cells joined by bars, no break signs, no fragment cut short.
  const Json textos = pagina_->ejecuta("return [...document.querySelectorAll('#cambios-lista li.cambio')].map(l => l.innerText);");
  for (const auto& t : textos) {
    const std::string s = t;
    EXPECT_EQ(s.find('|'), std::string::npos) << s;
    EXPECT_EQ(s.find("↵"), std::string::npos) << s;
    EXPECT_NE(s.rfind("…", 0), 0u) << s;
  }
  // A unit price: the sentence, and the line's amount in its cell, still there.
  const Json precio = pagina_->ejecuta(R"(
    const li = [...document.querySelectorAll('#cambios-lista li.cambio')].find(l => l.innerText.includes('Contrapesos delanteros'));
    return li && {frase: li.querySelector('.cambio-frase').textContent, detalle: li.querySelector('.cambio-detalle').textContent,
                  celdas: li.querySelectorAll('table tr').length === 2 && [...li.querySelectorAll('table tr:last-child td')].map(t => t.textContent),
                  queda: [...li.querySelectorAll('td.queda')].map(t => t.textContent)};)");
  ASSERT_TRUE(precio.is_object()) << textos.dump();
  EXPECT_EQ(precio["frase"], "Precio unitario quitado");
  EXPECT_EQ(precio["detalle"], "También la cantidad (x2) y el IVA (21,00 %). El importe de la línea se queda: 2.469,12 €.");
  EXPECT_EQ(precio["celdas"], Json::array({"Contrapesos delanteros 600 kg", "—vacía", "—vacía", "—vacía", "2.469,12 €"}));
  EXPECT_EQ(precio["queda"], Json::array({"2.469,12 €", "2.469,12 €"}));
  // The line repeated in «Preparado para» says it was repeated.
  const Json repetida = pagina_->ejecuta(R"(
    const li = [...document.querySelectorAll('#cambios-lista li.cambio')].find(l => l.querySelector('.cambio-frase').textContent === 'Línea repetida quitada');
    return li && li.querySelector('.cambio-detalle').textContent;)");
  EXPECT_EQ(repetida, "«Agrícola Sol, S.L.» salía dos veces seguidas: queda la primera.");
  // A break the splitter added is a line of its own.
  EXPECT_EQ(pagina_->ejecuta(R"(
    const li = [...document.querySelectorAll('#cambios-lista li.cambio')].find(l => l.innerText.includes('«150CV» y «Transmisión»'));
    return li && li.querySelector('.ahora dd').innerText.includes('150CV\nTransmisión');)"), true);

  // Tab reaches every group, and once the folded ones are opened, every entry.
  pagina_->ejecuta("document.getElementById('ver-cambios').focus();");
  const int total = pagina_->ejecuta("return document.querySelectorAll('#cambios-lista li.cambio').length;");
  Json vistos = Json::array();
  for (int i = 0; i < total + 40; ++i) {
    pagina_->teclas("\uE004");
    Json q = pagina_->ejecuta("const e = document.activeElement; return e.matches('li.cambio') ? [...document.querySelectorAll('#cambios-lista li.cambio')].indexOf(e) : (document.getElementById('cambios').contains(e) ? -1 : -2);");
    if (q == -2 && vistos.size() > 0) break;
    if (q.get<int>() >= 0) vistos.push_back(q);
  }
  Json todos = Json::array();
  for (int i = 0; i < total; ++i) todos.push_back(i);
  EXPECT_EQ(vistos, todos);

  for (auto [ancho, alto] : TRES_TAMANOS) {
    pagina_->tamano(ancho, alto);
    EXPECT_EQ(violaciones(*pagina_), Json::array()) << ancho << "x" << alto;
  }
  pagina_->tamano(620, 700);
  captura("cambios-lista", "cambios", true);
  captura("resultado-lista", "", true);
}

// The texts a salesperson reads before cleaning say what is true: what the price option removes
// and that no amount that stays changes; and the PDF option is in reach above the bar of the
// "Limpiar" button at both sizes, scrolled to as the keyboard or a finger does.
TEST_P(Recorrido, LasOpcionesDicenLoQueHacenYElPdfQuedaALaVista) {
  arranca();
  trae(ofertas_ / "Oferta 412.docx");
  EXPECT_EQ(pagina_->texto("op-precios-ayuda"),
            "Quita los precios unitarios, las cantidades, el IVA de cada línea, las tablas de descuento, los subtotales "
            "y los precios por litro de la columna del importe. Ningún importe de los que se quedan cambia.");
  for (auto [ancho, alto] : TAMANOS) {
    pagina_->tamano(ancho, alto);
    pagina_->ejecuta("document.getElementById('contenido').scrollTop = 0;"
                     "document.getElementById('op-pdf').closest('label').scrollIntoView({block: 'nearest'});");
    EXPECT_EQ(pagina_->ejecuta(R"(
      const o = document.getElementById('op-pdf').closest('label').getBoundingClientRect();
      const b = document.querySelector('#paso-opciones .acciones.fija').getBoundingClientRect();
      return o.bottom <= b.top + 12 ? '' : 'tapada: ' + o.bottom + ' > ' + b.top;)"), "") << ancho;
  }
  pagina_->tamano(620, 700);
  captura("opciones-pdf", "", true);
}

// A native dialog the page knows about: it says where to look and brings it forward; a quote
// dropped meanwhile waits for the user to finish there; the dialog's answer goes on as usual.
TEST_P(Recorrido, MientrasHayUnDialogoLaPaginaLoDice) {
  arranca();
  const std::string aviso = "Tienes abierta una ventana para elegir un archivo: termina con ella antes de soltar otro presupuesto.";
  pagina_->pulsa("#elegir-docx");
  EXPECT_EQ(pagina_->espera("!document.getElementById('dialogo').hidden && document.getElementById('dialogo-texto').textContent", 30s),
            "Elige el presupuesto en la ventana que se ha abierto");
  const Json frente = pagina_->ejecuta_async("const listo = arguments[0]; window.quillora.traer_dialogo().then(listo);");
  EXPECT_EQ(frente["ok"], true) << frente.dump();
  EXPECT_EQ(frente["abierto"], true) << frente.dump();
  // A second dialog is not opened on top: the first one is there.
  const Json otra = pagina_->ejecuta_async("const listo = arguments[0]; window.quillora.elegir_foto().then(listo);");
  EXPECT_EQ(otra["ok"], false) << otra.dump();
  EXPECT_NE(otra.value("error", "").find("ya tienes abierta otra ventana para elegir"), std::string::npos) << otra.dump();
  for (auto [ancho, alto] : TAMANOS) {
    pagina_->tamano(ancho, alto);
    EXPECT_EQ(violaciones(*pagina_), Json::array()) << ancho;
  }
  captura("dialogo-abierto");
  // A quote dropped now waits.
  if (en_navegador()) {
    suelta(ofertas_ / "Oferta 412.docx");
  } else {
    // Where the dialog, at the top left of the screen, leaves the window to be seen.
    pagina_->tamano(1280, 800);
    e2e::arrastra(pantalla_->display(), {(ofertas_ / "Oferta 412.docx").string()}, 1200, 760);
  }
  EXPECT_EQ(mensaje_final("mensaje-soltar"), aviso);
  EXPECT_EQ(pagina_->ejecuta("return document.body.dataset.paso;"), "soltar");
  ASSERT_TRUE(e2e::elige_en_dialogo(pantalla_->display(), "Elige un archivo", (ofertas_ / "Oferta 412.docx").string()));
  pagina_->espera("document.body.dataset.paso === 'opciones'", 30s);
  pagina_->espera("document.getElementById('dialogo').hidden", 10s);
}

// The page goes while a dialog is open: the dialog goes with it, and the program ends as it would.
// (The program's own window cannot be closed under its modal dialog: the page stays with it.)
TEST_P(RecorridoNavegador, SiLaPaginaSeVaConUnDialogoAbiertoElProgramaTermina) {
  arranca();
  pagina_->pulsa("#elegir-docx");
  pagina_->espera("!document.getElementById('dialogo').hidden", 30s);
  pagina_->manda("POST", "/url", {{"url", "about:blank"}});
  EXPECT_TRUE(programa_->proceso().espera(30s));
}

// Without Word or LibreOffice: the cleaning stands, the warning and the preview say why.
TEST_P(Recorrido, SinLibreOfficeSeDiceQueNoHayVistaPrevia) {
  // The system's programs but LibreOffice: the browser backend still needs xdg-open and its tools.
  const fs::path bin = casa_->ruta() / "bin-sin-office";
  fs::create_directories(bin);
  for (const auto& e : fs::directory_iterator("/usr/bin")) {
    const std::string n = e.path().filename().string();
    if (n != "soffice" && n != "libreoffice" && n.rfind("lo", 0) != 0) fs::create_symlink(e.path(), bin / n);
  }
  arranca({}, {}, {"PATH=" + bin.string()});
  trae(ofertas_ / "Oferta 412.docx");
  // The last option: brought above the bar of the "Limpiar" button, as a user scrolls to it.
  pagina_->ejecuta("document.getElementById('op-pdf').scrollIntoView({block: 'center'});");
  pagina_->pulsa("#op-pdf");
  pagina_->pulsa("#limpiar");
  pagina_->espera("document.body.dataset.paso === 'resultado'", 120s);
  // The PDF is made after the answer: its warning comes when the attempt is over.
  pagina_->espera("document.querySelectorAll('#res-avisos li').length > 0", 60s);
  EXPECT_EQ(pagina_->ejecuta("return [...document.querySelectorAll('#res-avisos li')].map(l => l.textContent);"),
            Json::array({"El presupuesto está limpio, pero no he podido guardar el PDF (hace falta LibreOffice para "
                         "hacer el PDF, y no está instalado)."}));
  EXPECT_FALSE(pagina_->visible("res-pdf"));
  EXPECT_EQ(mensaje_final("res-importes"), "Ningún importe ha cambiado");
  pagina_->pulsa("#ver-vista");
  const std::string motivo = mensaje_final("vista-estado");
  EXPECT_EQ(motivo.rfind("No puedo enseñarte cómo queda (hace falta LibreOffice", 0), 0u) << motivo;
  captura("sin-vista", "vista");
}

INSTANTIATE_TEST_SUITE_P(Motores, Recorrido, ::testing::Values(Motor::ventana, Motor::navegador), nombre_motor);
INSTANTIATE_TEST_SUITE_P(Motores, RecorridoVentana, ::testing::Values(Motor::ventana), nombre_motor);
INSTANTIATE_TEST_SUITE_P(Motores, RecorridoNavegador, ::testing::Values(Motor::navegador), nombre_motor);

}  // namespace
