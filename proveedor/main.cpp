// quillora-servidor: the vendor's server. Serves the signed dictionaries, takes the usage
// reports, publishes packages signed offline and tells what the reports say.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nucleo/error.hpp"
#include "nucleo/firma.hpp"
#include "nucleo/plataforma/ficheros.hpp"
#include "proveedor/almacen.hpp"
#include "proveedor/frente.hpp"
#include "proveedor/informe.hpp"
#include "proveedor/paquetes.hpp"

namespace {

using namespace proveedor;

const char* const USO =
    "Uso:\n"
    "  quillora-servidor servir --publica CLAVE (--datos CARPETA | --postgres URI)\n"
    "                    [--escucha ANFITRION:PUERTO] [--certificado CERT.pem --clave-tls CLAVE.pem]\n"
    "                    [--hilos N] [--lote N]\n"
    "  quillora-servidor publicar --publica CLAVE (--datos CARPETA | --postgres URI) PAQUETE.json\n"
    "  quillora-servidor informe (--datos CARPETA | --postgres URI) [--desde AAAA-MM-DD] [--limite N]\n"
    "                    [--formato texto|lista]\n"
    "\n"
    "servir     atiende GET /api/v1/diccionario/{marca}?desde=N y POST /api/v1/telemetria\n"
    "           (por defecto en 127.0.0.1:8080; puerto 0 elige uno libre). Termina limpio con SIGTERM.\n"
    "publicar   guarda un paquete firmado con quillora-firmar si su firma se verifica con CLAVE\n"
    "           y su versión es mayor que la más nueva de su marca.\n"
    "informe    resume los informes de uso (con --desde, los recibidos desde ese día, en UTC);\n"
    "           --limite N deja solo las N piezas sin reconocer primeras; --formato lista las da\n"
    "           como lista de vocabulario, para revisarla y firmarla.\n"
    "\n"
    "CLAVE es la clave pública del proveedor: los 44 caracteres en base64 de QUILLORA_CLAVE_PUBLICA\n"
    "o un fichero PEM con la clave pública. El servidor nunca necesita la clave privada.\n"
    "CARPETA guarda la base SQLite (se crea si no existe); URI es una conexión de PostgreSQL\n"
    "(postgresql://usuario@anfitrion/base) para varios servidores detrás de un balanceador.\n";

int uso(const std::string& motivo) {
  std::cerr << "quillora-servidor: " << motivo << "\n\n" << USO;
  return 2;
}

struct Argumentos {
  std::map<std::string, std::string> opciones;
  std::vector<std::string> sueltos;
};

// Options take one value each; the rest are positional. Returns the unknown option, if any.
std::optional<std::string> separa(const std::vector<std::string>& args, const std::set<std::string>& validas,
                                  Argumentos& a) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.rfind("--", 0) != 0) {
      a.sueltos.push_back(s);
      continue;
    }
    std::string nombre = s.substr(2);
    if (!validas.count(nombre)) return "opción desconocida: " + s;
    if (i + 1 >= args.size()) return "falta el valor de " + s;
    a.opciones[nombre] = args[++i];
  }
  return std::nullopt;
}

std::string opcion(const Argumentos& a, const std::string& k) {
  auto it = a.opciones.find(k);
  return it == a.opciones.end() ? std::string() : it->second;
}

std::size_t numero(const Argumentos& a, const std::string& k, std::size_t defecto) {
  std::string v = opcion(a, k);
  if (v.empty()) return defecto;
  if (v.find_first_not_of("0123456789") != std::string::npos || v.size() > 9)
    throw nucleo::Error("--" + k + " tiene que ser un número entero.");
  return static_cast<std::size_t>(std::stoul(v));
}

std::unique_ptr<Almacen> almacen_de(const Argumentos& a) {
  std::string datos = opcion(a, "datos"), uri = opcion(a, "postgres");
  if (datos.empty() == uri.empty()) throw nucleo::Error("Hay que dar --datos CARPETA o --postgres URI (uno de los dos).");
  return abre(datos, uri);
}

int servir(const Argumentos& a) {
  if (!a.sueltos.empty()) return uso("sobra «" + a.sueltos[0] + "»");
  if (opcion(a, "publica").empty()) return uso("falta --publica CLAVE");
  std::string clave = paquetes::clave_publica(opcion(a, "publica"));
  auto almacen = almacen_de(a);

  // A package the programs would refuse must not be served: the key is the wrong one.
  for (const auto& marca : almacen->marcas()) {
    auto p = almacen->mas_nuevo(marca);
    try {
      if (p) paquetes::comprueba(p->respuesta, clave);
    } catch (const nucleo::Error&) {
      throw nucleo::Error("El paquete más nuevo de " + marca + " (versión " + std::to_string(p->version) +
                          ") no se verifica con esta clave pública: ¿es la clave correcta?");
    }
  }

  OpcionesFrente op;
  std::string escucha = opcion(a, "escucha");
  if (!escucha.empty()) {
    auto dos = escucha.rfind(':');
    if (dos == std::string::npos || dos + 1 == escucha.size() ||
        escucha.find_first_not_of("0123456789", dos + 1) != std::string::npos || escucha.size() - dos > 6)
      throw nucleo::Error("--escucha tiene que ser ANFITRION:PUERTO, por ejemplo 127.0.0.1:8080.");
    op.anfitrion = escucha.substr(0, dos);
    op.puerto = std::stoi(escucha.substr(dos + 1));
    if (op.puerto > 65535) throw nucleo::Error("El puerto tiene que estar entre 0 y 65535.");
  }
  op.certificado = opcion(a, "certificado");
  op.clave_tls = opcion(a, "clave-tls");
  op.hilos = numero(a, "hilos", op.hilos);
  op.lote = numero(a, "lote", op.lote);

  // SIGTERM and SIGINT are taken by one thread of their own; every other thread blocks them.
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGTERM);
  sigaddset(&senales, SIGINT);
  pthread_sigmask(SIG_BLOCK, &senales, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // The log is standard error, kept by whoever started the server: a hang-up (a closed
  // terminal, a supervisor's reload) has nothing to reopen and must not end it.
  signal(SIGHUP, SIG_IGN);

  Frente frente(*almacen, op);
  frente.escucha();
  std::cerr << "quillora-servidor escucha en " << frente.base() << std::endl;
  std::thread vigia([&] {
    int s = 0;
    sigwait(&senales, &s);
    std::cerr << "quillora-servidor: señal recibida, termino las peticiones en curso" << std::endl;
    frente.para();
  });
  frente.sirve();
  // Wakes the watcher if no signal came (it then finds the server stopped) and waits for it.
  pthread_kill(vigia.native_handle(), SIGTERM);
  vigia.join();
  // Leaving the scope commits what the writer still holds.
  return 0;
}

int publicar(const Argumentos& a) {
  if (a.sueltos.size() != 1) return uso("hay que dar un PAQUETE.json (uno)");
  if (opcion(a, "publica").empty()) return uso("falta --publica CLAVE");
  std::string clave = paquetes::clave_publica(opcion(a, "publica"));
  std::string texto;
  try {
    texto = nucleo::ficheros::lee(a.sueltos[0]);
  } catch (const std::exception&) {
    throw nucleo::Error("No se pudo leer el paquete " + a.sueltos[0] + ".");
  }
  auto almacen = almacen_de(a);
  Paquete p = paquetes::publica(*almacen, texto, clave);
  std::cout << "Publicada la versión " << p.version << " de " << p.marca << " (" << p.palabras.size()
            << " palabras).\n";
  return 0;
}

int orden_informe(const Argumentos& a) {
  if (!a.sueltos.empty()) return uso("sobra «" + a.sueltos[0] + "»");
  std::string formato = opcion(a, "formato");
  if (!formato.empty() && formato != "texto" && formato != "lista") return uso("--formato es texto o lista");
  std::string desde = opcion(a, "desde");
  long long desde_s = desde.empty() ? 0 : informe::lee_fecha(desde);
  auto almacen = almacen_de(a);
  auto r = informe::resume(*almacen, desde_s, numero(a, "limite", 0));
  std::cout << (formato == "lista" ? informe::como_lista(r) : informe::como_texto(r, desde));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return uso("falta la orden");
  const std::string orden = args[0];
  if (orden == "--help" || orden == "-h" || orden == "ayuda") {
    std::cout << USO;
    return 0;
  }
  args.erase(args.begin());
  for (const auto& s : args)
    if (s == "--help" || s == "-h") {
      std::cout << USO;
      return 0;
    }
  try {
    Argumentos a;
    std::optional<std::string> mal;
    if (orden == "servir") {
      mal = separa(args, {"datos", "postgres", "publica", "escucha", "certificado", "clave-tls", "hilos", "lote"}, a);
      if (!mal) return servir(a);
    } else if (orden == "publicar") {
      mal = separa(args, {"datos", "postgres", "publica"}, a);
      if (!mal) return publicar(a);
    } else if (orden == "informe") {
      mal = separa(args, {"datos", "postgres", "desde", "limite", "formato"}, a);
      if (!mal) return orden_informe(a);
    } else {
      return uso("orden desconocida: " + orden);
    }
    return uso(*mal);
  } catch (const std::exception& e) {
    std::cerr << "quillora-servidor: " << e.what() << "\n";
    return 1;
  }
}
