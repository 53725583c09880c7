// Every JSON reader: config.json and estado.json as the program finds them in its data folder,
// the server's answer and its canonical form. The canonical bytes read back give the same
// canonical bytes.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>

#include "comun.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/firma.hpp"
#include "nucleo/plataforma/json.hpp"
#include "nucleo/telemetria.hpp"

using namespace nucleo;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fs::path datos = fuzz::taller() / "datos";
  fs::create_directories(datos);
  ::setenv("XDG_CONFIG_HOME", datos.c_str(), 1);
  ::unsetenv("APPDATA");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t tam) {
  const std::string bytes(reinterpret_cast<const char*>(d), tam);
  const fs::path carpeta = ajustes::carpeta_datos();

  // config.json: every load gives a usable configuration.
  fuzz::escribe(ajustes::ruta_config(), bytes);
  Json cfg;
  fuzz::exige(fuzz::intenta([&] { cfg = ajustes::carga_config(); }), "config.json ilegible hizo fallar la carga");
  fuzz::exige(cfg.is_object() && cfg["marca"] == ajustes::MARCA_FIJA, "la configuración cargada no es válida");
  fuzz::intenta([&] { ajustes::para_pantalla(cfg); });
  fuzz::intenta([&] { ajustes::comercial(cfg); });
  fuzz::intenta([&] { ajustes::servidor(); });
  fuzz::intenta([&] { telemetria::activa(); });
  // The bare parse throws its library's error; every caller of it catches that.
  Json leido;
  bool es_json = true;
  try {
    leido = json::lee(bytes);
  } catch (const Json::exception&) {
    es_json = false;
  }
  if (es_json) {
    fuzz::intenta([&] { ajustes::desde_pantalla(leido, &cfg); });
    fuzz::intenta([&] { json::escribe(leido); });
  }

  // estado.json: read by the dictionary information, the identifier and the usage report.
  fuzz::escribe(ajustes::ruta_estado(), bytes);
  fuzz::intenta([&] { ajustes::carga_estado(); });
  fuzz::intenta([&] { ajustes::info_diccionario(); });
  fuzz::intenta([&] { telemetria::lo_que_se_enviaria(); });
  fuzz::intenta([&] { ajustes::id_instalacion(); });
  fuzz::intenta([&] { telemetria::registra_limpieza({"Potente"}); });
  fs::remove(ajustes::ruta_estado());
  fs::remove(ajustes::ruta_config());

  // The server's answer and the canonical form.
  Json respuesta;
  if (fuzz::intenta([&] { respuesta = firma::lee_respuesta(bytes); })) {
    firma::verifica(respuesta, Json("AAAA"));
    if (respuesta.is_object() && respuesta.contains("firma")) firma::verifica(respuesta, respuesta["firma"]);
    std::string canonico;
    if (fuzz::intenta([&] { canonico = firma::canonico(respuesta); })) {
      Json otra;
      fuzz::exige(fuzz::intenta([&] { otra = firma::lee_respuesta(canonico); }), "la forma canónica no se lee");
      std::string otra_vez;
      fuzz::exige(fuzz::intenta([&] { otra_vez = firma::canonico(otra); }), "la forma canónica leída no es canónica");
      fuzz::exige(otra_vez == canonico, "la forma canónica no vuelve igual");
    }
  }
  fuzz::exige(fuzz::sin_enlaces(carpeta), "un lector creó un enlace simbólico");
  return 0;
}
