// quillora-servidor: the vendor's server. Serves the signed dictionaries, takes the usage
// reports, publishes packages signed offline and tells what the reports say.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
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
#include "proveedor/admin.hpp"
#include "proveedor/almacen.hpp"
#include "proveedor/frente.hpp"
#include "proveedor/informe.hpp"
#include "proveedor/paquetes.hpp"
#include "proveedor/registro.hpp"

namespace {

using namespace proveedor;

// Printed on standard output when help is asked for and on standard error after a usage error. The
// options named here are also listed in the calls to `separa` in `main`, so a change to one needs
// the same change in the other.
const char* const USO =
    "Uso:\n"
    "  quillora-servidor servir --publica CLAVE (--datos CARPETA | --postgres URI)\n"
    "                    [--escucha ANFITRION:PUERTO] [--certificado CERT.pem --clave-tls CLAVE.pem]\n"
    "                    [--hilos N] [--lote N] [--admin ANFITRION:PUERTO [--admin-publico --admin-clave-fichero F]]\n"
    "                    [--cache CARPETA] [--registro info|aviso|error]\n"
    "  quillora-servidor publicar --publica CLAVE (--datos CARPETA | --postgres URI) [--parte N] PAQUETE.json\n"
    "  quillora-servidor ampliar (--datos CARPETA | --postgres URI) --marca M --version V --parte N\n"
    "  quillora-servidor informe (--datos CARPETA | --postgres URI) [--desde AAAA-MM-DD] [--limite N]\n"
    "                    [--formato texto|lista]\n"
    "  quillora-servidor historial (--datos CARPETA | --postgres URI) [--marca M]\n"
    "  quillora-servidor diferencia (--datos CARPETA | --postgres URI) --marca M V1 V2\n"
    "  quillora-servidor retirar (--datos CARPETA | --postgres URI) --marca M --version V\n"
    "  quillora-servidor restituir (--datos CARPETA | --postgres URI) --marca M --version V\n"
    "  quillora-servidor copia --datos CARPETA --destino FICHERO\n"
    "  quillora-servidor podar (--datos CARPETA | --postgres URI) --antes AAAA-MM-DD\n"
    "  quillora-servidor compactar --datos CARPETA\n"
    "\n"
    "servir     atiende GET /api/v1/diccionario/{marca}?desde=N[&grupo=G] y POST /api/v1/telemetria\n"
    "           (por defecto en 127.0.0.1:8080; puerto 0 elige uno libre). Termina limpio con SIGTERM.\n"
    "           --admin da GET /salud, /listo y /metricas en otra dirección, nunca la pública; fuera del\n"
    "           bucle local solo con --admin-publico y --admin-clave-fichero F (Authorization: Bearer\n"
    "           con la clave de F). Sin la base arranca igual: sirve los diccionarios guardados en\n"
    "           --cache (o en CARPETA) y la vuelve a abrir cada poco. --registro (info): aviso quita\n"
    "           la línea de cada petición que va bien.\n"
    "publicar   guarda un paquete firmado con quillora-firmar si su firma se verifica con CLAVE\n"
    "           y su versión es mayor que la más nueva de su marca. Con --parte N (1-100) se sirve\n"
    "           solo a N de cada 100 instalaciones (siempre las mismas); sin ella, a todas.\n"
    "ampliar    sirve la versión V a N de cada 100 instalaciones (más que antes: la parte solo crece;\n"
    "           quien ya la tenía la sigue teniendo). Con --parte 100, a todas.\n"
    "informe    resume los informes de uso (con --desde, los recibidos desde ese día, en UTC);\n"
    "           --limite N deja solo las N piezas sin reconocer primeras; --formato lista las da\n"
    "           como lista de vocabulario, para revisarla y firmarla.\n"
    "historial  cada versión publicada: fecha, palabras, parte de las instalaciones y estado\n"
    "           (servida, en despliegue, publicada o retirada).\n"
    "diferencia las palabras que la versión V2 añade y quita a la V1, para revisarla antes de publicar.\n"
    "retirar    deja de servir la versión V: se sirve la más nueva no retirada.\n"
    "restituir  deshace una retirada: la versión V vuelve a servirse con la parte que tenía.\n"
    "copia      copia coherente de la base SQLite mientras el servidor sigue en marcha.\n"
    "podar      junta los informes anteriores a ese día en totales por día y los borra, por tandas\n"
    "           cortas (los informes no esperan); informe sigue dando los mismos totales. Con SQLite\n"
    "           devuelve luego al disco el espacio liberado.\n"
    "compactar  rehace una base SQLite anterior para que podar devuelva el espacio; una vez y con el\n"
    "           servidor parado.\n"
    "\n"
    "CLAVE es la clave pública del proveedor: los 44 caracteres en base64 de QUILLORA_CLAVE_PUBLICA\n"
    "o un fichero PEM con la clave pública. El servidor nunca necesita la clave privada.\n"
    "CARPETA guarda la base SQLite (se crea si no existe); URI es una conexión de PostgreSQL\n"
    "(postgresql://usuario@anfitrion/base) para varios servidores detrás de un balanceador.\n";

// Gives the exit status of a badly written command, 2; a command that was well written but failed
// ends with 1, from the handler in `main`.
int uso(const std::string& motivo) {
  std::cerr << "quillora-servidor: " << motivo << "\n\n" << USO;
  return 2;
}

// The keys of `opciones` carry no leading dashes, and an option given twice keeps its last value.
// `sueltos` keeps the positional arguments in the order they were typed.
struct Argumentos {
  std::map<std::string, std::string> opciones;
  std::vector<std::string> sueltos;
};

// Options take one value each, but for the `marcas` (flags, stored as "1"); the rest are
// positional. Returns the unknown option, if any.
std::optional<std::string> separa(const std::vector<std::string>& args, const std::set<std::string>& validas,
                                  Argumentos& a, const std::set<std::string>& marcas = {}) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.rfind("--", 0) != 0) {
      a.sueltos.push_back(s);
      continue;
    }
    std::string nombre = s.substr(2);
    // Flags are looked up first because they take no value: the argument after one is read as an
    // argument of its own.
    if (marcas.count(nombre)) {
      a.opciones[nombre] = "1";
      continue;
    }
    if (!validas.count(nombre)) return "opción desconocida: " + s;
    if (i + 1 >= args.size()) return "falta el valor de " + s;
    // The increment consumes the value, so the loop does not see it again. It is taken whatever it
    // looks like: in `--marca --version`, the brand becomes the text `--version`.
    a.opciones[nombre] = args[++i];
  }
  return std::nullopt;
}

// An option left out and one given an empty value read the same, which is why the commands test
// for presence with `empty()`.
std::string opcion(const Argumentos& a, const std::string& k) {
  auto it = a.opciones.find(k);
  return it == a.opciones.end() ? std::string() : it->second;
}

// Digits are checked before the conversion because `stoul` would accept a sign and wrap a negative
// number round. Nine digits, at most 999999999, fit in any `unsigned long`, so the conversion
// cannot overflow.
std::size_t numero(const Argumentos& a, const std::string& k, std::size_t defecto) {
  std::string v = opcion(a, k);
  if (v.empty()) return defecto;
  if (v.find_first_not_of("0123456789") != std::string::npos || v.size() > 9)
    throw nucleo::Error("--" + k + " tiene que ser un número entero.");
  return static_cast<std::size_t>(std::stoul(v));
}

std::unique_ptr<Almacen> almacen_de(const Argumentos& a) {
  std::string datos = opcion(a, "datos"), uri = opcion(a, "postgres");
  // Equal emptiness covers both mistakes at once: neither option given, or both.
  if (datos.empty() == uri.empty()) throw nucleo::Error("Hay que dar --datos CARPETA o --postgres URI (uno de los dos).");
  return abre(datos, uri);
}

// ANFITRION:PUERTO of an option.
std::pair<std::string, int> direccion(const std::string& texto, const std::string& nombre) {
  // The last colon splits the text, so a host that has colons itself stays whole: `[::1]:8080`
  // gives `[::1]` and 8080.
  auto dos = texto.rfind(':');
  if (dos == std::string::npos || dos == 0 || dos + 1 == texto.size() ||
      texto.find_first_not_of("0123456789", dos + 1) != std::string::npos || texto.size() - dos > 6)
    throw nucleo::Error("--" + nombre + " tiene que ser ANFITRION:PUERTO, por ejemplo 127.0.0.1:8080.");
  int puerto = std::stoi(texto.substr(dos + 1));
  // Five digits still reach 99999, so the range needs its own check. Port 0 passes and asks for
  // any free one.
  if (puerto > 65535) throw nucleo::Error("El puerto tiene que estar entre 0 y 65535.");
  return {texto.substr(0, dos), puerto};
}

// The current UTC time as text, used as the moment of a withdrawal. `strftime` fills the buffer
// and returns the length before the string is built from both, so the string holds just what was
// written.
std::string ahora_iso() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[32];
  return std::string(b, std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm));
}

// The share of --parte: a whole number from 1 to 100.
int parte_de(const std::string& texto) {
  // The order matters: `stoi` throws on empty text and on a number too long, so it runs after the
  // length and the digits have been checked. 0 and 101 are refused; 007 is taken as 7.
  if (texto.empty() || texto.size() > 3 || texto.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(texto) < 1 || std::stoi(texto) > PARTE_COMPLETA)
    throw nucleo::Error("--parte tiene que ser un número entero entre 1 y 100 (por ciento de las instalaciones).");
  return std::stoi(texto);
}

// "al 10 % de las instalaciones", "a todas las instalaciones".
std::string a_quien(int parte) {
  return parte >= PARTE_COMPLETA ? "a todas las instalaciones" : "al " + std::to_string(parte) + " % de las instalaciones";
}

// Reads a version typed by the operator. Up to 18 digits always fit in a `long long`, whose
// largest value has 19, so `stoll` cannot overflow. A sign is refused because it is not a digit.
long long version_de(const std::string& texto) {
  if (texto.empty() || texto.size() > 18 || texto.find_first_not_of("0123456789") != std::string::npos)
    throw nucleo::Error("La versión «" + texto + "» no es un número entero.");
  return std::stoll(texto);
}

// Runs the server until a signal arrives. The options that can be judged alone are checked before
// the store is opened, the stored packages are verified before any port is taken, and the signals
// are blocked before `Frente` and the watcher are made. The main thread then waits in `sirve`
// while the watcher waits for the signal that stops it.
int servir(const Argumentos& a) {
  if (!a.sueltos.empty()) return uso("sobra «" + a.sueltos[0] + "»");
  if (opcion(a, "publica").empty()) return uso("falta --publica CLAVE");
  std::string clave = paquetes::clave_publica(opcion(a, "publica"));
  const std::string datos = opcion(a, "datos"), uri = opcion(a, "postgres");
  // The same rule as in `almacen_de`, which is not used here because the store has to be opened
  // through a function that can be called again.
  if (datos.empty() == uri.empty()) throw nucleo::Error("Hay que dar --datos CARPETA o --postgres URI (uno de los dos).");
  // Set before the first line is logged. The level is shared by the process: `Frente` reads it
  // too, and does not format the line of a request that would not be written.
  if (!opcion(a, "registro").empty()) {
    auto nivel = registro::nivel_de(opcion(a, "registro"));
    if (!nivel) return uso("--registro es info, aviso o error");
    registro::pon_minimo(*nivel);
  }

  OpcionesFrente op;
  std::string escucha = opcion(a, "escucha");
  if (!escucha.empty()) std::tie(op.anfitrion, op.puerto) = direccion(escucha, "escucha");
  std::string admin = opcion(a, "admin");
  // Without `--admin` the port stays at -1, which `Frente` reads as having no operator's routes at
  // all.
  if (!admin.empty()) std::tie(op.admin_anfitrion, op.admin_puerto) = direccion(admin, "admin");
  op.admin_publico = !opcion(a, "admin-publico").empty();
  if (!opcion(a, "admin-clave-fichero").empty()) op.admin_clave = admin::lee_clave(opcion(a, "admin-clave-fichero"));
  // Alone, these options would have no effect; refusing them tells the operator that no admin
  // address was asked for.
  if (admin.empty() && (op.admin_publico || !op.admin_clave.empty()))
    return uso("--admin-publico y --admin-clave-fichero van con --admin ANFITRION:PUERTO");
  // Refused before anything is opened: the operator learns it at once.
  if (!admin.empty()) admin::comprueba_direccion(op.admin_anfitrion, op.admin_publico, op.admin_clave);

  registro::Registro registro;
  // The server starts without its database: it serves what it kept and opens it when it can.
  std::filesystem::path cache = opcion(a, "cache");
  // With `--datos` the packages are kept beside the database unless `--cache` says otherwise. With
  // PostgreSQL and no `--cache` the path stays empty.
  if (cache.empty() && !datos.empty()) cache = std::filesystem::path(datos) / "diccionarios";
  // The function holds its own copies of `datos` and `uri`, so it can be called again later
  // without depending on the variables of this scope.
  auto almacen = abre_con_reintentos([datos, uri] { return abre(datos, uri); }, cache, registro);

  // A package the programs would refuse must not be served: the key is the wrong one.
  for (const auto& [marca, version] : almacen->vigentes()) {
    // A package that cannot be found is passed over here. One that fails the check stops the
    // start, with a message naming its brand and version.
    auto p = almacen->paquete(marca, version);
    try {
      if (p) paquetes::comprueba(p->respuesta, clave);
    } catch (const nucleo::Error&) {
      throw nucleo::Error("El paquete más nuevo de " + marca + " (versión " + std::to_string(version) +
                          ") no se verifica con esta clave pública: ¿es la clave correcta?");
    }
  }

  op.certificado = opcion(a, "certificado");
  op.clave_tls = opcion(a, "clave-tls");
  // An option left out keeps the default already in `op`. A count of 0 is accepted here, and
  // `Frente` turns 0 threads into 1.
  op.hilos = numero(a, "hilos", op.hilos);
  op.lote = numero(a, "lote", op.lote);

  // SIGTERM and SIGINT are taken by one thread of their own; every other thread blocks them.
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGTERM);
  sigaddset(&senales, SIGINT);
  // A thread inherits the signal mask of the one that creates it, so this has to come before
  // `Frente` and the watcher are made. Otherwise a SIGTERM could be delivered to a thread that
  // does not block it and end the process with requests half done.
  pthread_sigmask(SIG_BLOCK, &senales, nullptr);
  // Writing to a connection the client has closed then returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  // The log is standard error, kept by whoever started the server: a hang-up (a closed
  // terminal, a supervisor's reload) has nothing to reopen and must not end it.
  signal(SIGHUP, SIG_IGN);

  // `Frente` keeps a reference to the store, so it is declared after `almacen` and destroyed
  // before it.
  Frente frente(*almacen, op);
  // Has to come before `base` and `base_admin`: with port 0 the real number is known once the
  // socket is bound. An address that cannot be taken throws here, before the watcher exists.
  frente.escucha();
  // Where it listens is said at every level but error: the operator and the tests read it.
  registro.aviso("quillora-servidor escucha en " + frente.base());
  if (op.admin_puerto >= 0)
    registro.aviso("quillora-servidor atiende /salud, /listo y /metricas en " + frente.base_admin() +
                   (op.admin_clave.empty() ? "" : " (con clave)"));
  // A signal that arrives before this thread reaches `sigwait` is not lost: being blocked, it
  // stays pending until it is taken. As this is an ordinary thread and not a signal handler, it
  // may log, lock and wait, which `para` needs.
  std::thread vigia([&] {
    int s = 0;
    sigwait(&senales, &s);
    // `terminado` becomes true as `sirve` returns, so the SIGTERM sent below merely to wake this
    // thread is not logged as one from outside.
    if (!frente.terminado()) registro.aviso("quillora-servidor: señal recibida, termino las peticiones en curso");
    frente.para();
  });
  // Blocks until `para` has stopped the HTTP servers and set the flag it waits on.
  frente.sirve();
  // Wakes the watcher if no signal came (it then finds the server stopped) and waits for it.
  pthread_kill(vigia.native_handle(), SIGTERM);
  // The watcher uses `frente`, `registro` and `senales` by reference, so it has to finish before
  // they go out of scope.
  vigia.join();
  // Leaving the scope commits what the writer still holds.
  return 0;
}

// Publishes one signed package. The share, the key and the file are read before the store is
// opened, so a mistake in any of them leaves the store untouched. `paquetes::publica` receives the
// text as it was read, together with the key and the share.
int publicar(const Argumentos& a) {
  if (a.sueltos.size() != 1) return uso("hay que dar un PAQUETE.json (uno)");
  if (opcion(a, "publica").empty()) return uso("falta --publica CLAVE");
  // Leaving `--parte` out means every installation, not a share of 0.
  const int parte = opcion(a, "parte").empty() ? PARTE_COMPLETA : parte_de(opcion(a, "parte"));
  std::string clave = paquetes::clave_publica(opcion(a, "publica"));
  std::string texto;
  try {
    texto = nucleo::ficheros::lee(a.sueltos[0]);
  } catch (const std::exception&) {
    // Whatever the reason for the failure, the operator is given the path that was tried.
    throw nucleo::Error("No se pudo leer el paquete " + a.sueltos[0] + ".");
  }
  auto almacen = almacen_de(a);
  Paquete p = paquetes::publica(*almacen, texto, clave, parte);
  std::cout << "Publicada la versión " << p.version << " de " << p.marca << " (" << p.palabras.size() << " palabras)"
            << (parte < PARTE_COMPLETA ? ": se sirve " + a_quien(parte) + "." : ".") << "\n";
  return 0;
}

// Prints the versions of one brand, or of all when `--marca` is missing. An empty history is an
// answer, not an error, and ends with 0. The state is not stored as such: it is worked out from
// each version's withdrawal, its share and the version in `vigentes`.
int historial(const Argumentos& a) {
  if (!a.sueltos.empty()) return uso("sobra «" + a.sueltos[0] + "»");
  auto almacen = almacen_de(a);
  auto todas = almacen->historial(opcion(a, "marca"));
  if (todas.empty()) {
    std::cout << "No hay nada publicado" << (opcion(a, "marca").empty() ? "" : " de " + opcion(a, "marca")) << ".\n";
    return 0;
  }
  auto vigentes = almacen->vigentes();
  std::cout << "marca\tversión\tpublicado\tpalabras\tparte\testado\n";
  for (const auto& p : todas) {
    auto v = vigentes.find(p.marca);
    // With no version served to all, 0 makes any share of a positive version count as a rollout.
    // With 3 served to all, version 4 at 10 % is "en despliegue" and version 2 "publicada".
    // Withdrawal is tested first, so a withdrawn version 4 is not shown as a rollout.
    const long long servida = v == vigentes.end() ? 0 : v->second;
    // Served to all; above that one, served to a share; below it, no longer served.
    std::string estado = p.retirado                                               ? "retirada el " + *p.retirado
                         : p.version == servida                                   ? "servida"
                         : p.version > servida && p.parte < PARTE_COMPLETA ? "en despliegue"
                                                                                  : "publicada";
    std::cout << p.marca << '\t' << p.version << '\t' << p.publicado.value_or("-") << '\t' << p.palabras << '\t'
              << p.parte << " %\t" << estado << '\n';
  }
  return 0;
}

// The words of a stored version, read from the package as the clients get it.
std::vector<std::string> palabras_de(Almacen& almacen, const std::string& marca, long long version) {
  auto p = almacen.paquete(marca, version);
  if (!p) throw nucleo::Error("No hay una versión " + std::to_string(version) + " de " + marca + ".");
  auto r = nucleo::firma::lee_respuesta(p->respuesta);
  std::vector<std::string> v;
  for (const auto& w : r["paquete"]["palabras"]) v.push_back(w.get<std::string>());
  // `set_difference` in `diferencia` needs sorted input. It also counts repeats: a word held twice
  // in one version and once in the other would show up as a change, so the duplicates go too.
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Compares two stored versions in the order they are given, with no rule that the first be the
// older: swapping them swaps the added and the removed words. If either version does not exist,
// `palabras_de` throws before anything is printed.
int diferencia(const Argumentos& a) {
  if (a.sueltos.size() != 2) return uso("hay que dar dos versiones: V1 V2");
  const std::string marca = opcion(a, "marca");
  if (marca.empty()) return uso("falta --marca M");
  const long long v1 = version_de(a.sueltos[0]), v2 = version_de(a.sueltos[1]);
  auto almacen = almacen_de(a);
  auto antes = palabras_de(*almacen, marca, v1), despues = palabras_de(*almacen, marca, v2);
  std::vector<std::string> nuevas, quitadas;
  // What the second has and the first lacks is new; the call below, with the ranges swapped, gives
  // what was removed. From {a, b} to {b, c}, c is added and a is removed.
  std::set_difference(despues.begin(), despues.end(), antes.begin(), antes.end(), std::back_inserter(nuevas));
  std::set_difference(antes.begin(), antes.end(), despues.begin(), despues.end(), std::back_inserter(quitadas));
  std::cout << "De la versión " << v1 << " a la " << v2 << " de " << marca << ": " << nuevas.size()
            << " añadidas, " << quitadas.size() << " quitadas.\n";
  for (const auto& w : nuevas) std::cout << "+ " << w << '\n';
  for (const auto& w : quitadas) std::cout << "- " << w << '\n';
  return 0;
}

// What every order on one version of a brand needs (--marca, --version, nothing else loose):
// the usage error's status when something is missing.
std::optional<int> falta_la_version(const Argumentos& a) {
  if (!a.sueltos.empty()) return uso("sobra «" + a.sueltos[0] + "»");
  if (opcion(a, "marca").empty()) return uso("falta --marca M");
  if (opcion(a, "version").empty()) return uso("falta --version V");
  return std::nullopt;
}

// Withdraws one version and says what the brand is left with. A false result from the store covers
// both a version that does not exist and one already withdrawn, hence the wording of the error.
int retirar(const Argumentos& a) {
  if (auto mal = falta_la_version(a)) return *mal;
  const std::string marca = opcion(a, "marca");
  const long long version = version_de(opcion(a, "version"));
  auto almacen = almacen_de(a);
  if (!almacen->retira(marca, version, ahora_iso()))
    throw nucleo::Error("No hay una versión " + std::to_string(version) + " de " + marca +
                        " sin retirar: no se retira nada.");
  // Read after the withdrawal, so the message tells the new state. A brand missing here may still
  // be in `en_servicio`, when what remains goes to a share of the installations.
  auto v = almacen->vigentes();
  auto it = v.find(marca);
  std::cout << "Retirada la versión " << version << " de " << marca << ": "
            << (it != v.end()                        ? "se sirve ahora la versión " + std::to_string(it->second) + "."
                : almacen->en_servicio().count(marca) ? "ninguna versión se sirve ya a todas las instalaciones."
                                                      : "no queda ninguna versión que servir de esa marca.")
            << '\n';
  return 0;
}

// What a brand's version is, for the messages of ampliar and restituir.
std::optional<Publicacion> publicacion(Almacen& almacen, const std::string& marca, long long version) {
  // Looks through the brand's whole history for the version, withdrawn ones included, which lets
  // the callers tell withdrawn from missing. The entry is copied into the result, so it outlives
  // the list.
  for (auto& p : almacen.historial(marca))
    if (p.version == version) return p;
  return std::nullopt;
}

// Raises the share of a version. The store answers just yes or no; when it refuses, the history is
// read to explain why, and the order of the tests matters.
int ampliar(const Argumentos& a) {
  if (auto mal = falta_la_version(a)) return *mal;
  const std::string marca = opcion(a, "marca");
  if (opcion(a, "parte").empty()) return uso("falta --parte N");
  const long long version = version_de(opcion(a, "version"));
  const int parte = parte_de(opcion(a, "parte"));
  auto almacen = almacen_de(a);
  if (!almacen->amplia(marca, version, parte)) {
    // Not found and withdrawn are ruled out first, which leaves a share that would not grow:
    // asking for 10 when the version is at 50 gets the answer that it is already served to 50 %.
    auto p = publicacion(*almacen, marca, version);
    if (!p) throw nucleo::Error("No hay una versión " + std::to_string(version) + " de " + marca + ".");
    if (p->retirado)
      throw nucleo::Error("La versión " + std::to_string(version) + " de " + marca +
                          " está retirada: se restituye con «restituir» antes de ampliarla.");
    throw nucleo::Error("La versión " + std::to_string(version) + " de " + marca + " ya se sirve " + a_quien(p->parte) +
                        ": la parte solo crece (para dejar de servirla, «retirar»).");
  }
  std::cout << "La versión " << version << " de " << marca << " se sirve ahora " << a_quien(parte) << ".\n";
  return 0;
}

// Undoes a withdrawal. The version gets its earlier share back, but whether it is served again
// depends on the version now served to all, so both are read after the change. Restoring 4 while 5
// is served to all leaves 4 merely kept.
int restituir(const Argumentos& a) {
  if (auto mal = falta_la_version(a)) return *mal;
  const std::string marca = opcion(a, "marca");
  const long long version = version_de(opcion(a, "version"));
  auto almacen = almacen_de(a);
  if (!almacen->restituye(marca, version))
    throw nucleo::Error("No hay una versión " + std::to_string(version) + " de " + marca +
                        " retirada: no se restituye nada.");
  auto p = publicacion(*almacen, marca, version);
  auto v = almacen->vigentes();
  auto it = v.find(marca);
  std::cout << "Restituida la versión " << version << " de " << marca << ": ";
  // Below the version served to all it is only kept, as any superseded version is.
  if (it != v.end() && it->second > version)
    std::cout << "no se sirve, porque la versión " << it->second << " es más nueva y se sirve a todas.\n";
  else
    std::cout << "vuelve a servirse " << a_quien(p ? p->parte : PARTE_COMPLETA) << ".\n";
  return 0;
}

// Copies a SQLite database while the server may be running. `--postgres` is not among the options
// `main` accepts for this command, so the store is opened straight from its file instead of
// through `almacen_de`.
int copia(const Argumentos& a) {
  if (!a.sueltos.empty()) return uso("sobra «" + a.sueltos[0] + "»");
  if (opcion(a, "datos").empty()) return uso("falta --datos CARPETA (con PostgreSQL, pg_dump)");
  if (opcion(a, "destino").empty()) return uso("falta --destino FICHERO");
  const std::filesystem::path fichero = std::filesystem::path(opcion(a, "datos")) / FICHERO_SQLITE;
  // With an error code, a path that cannot be examined gives false instead of an exception, and
  // the operator gets the message below.
  std::error_code ec;
  // Never a new empty store: a copy of a folder that holds none is a mistake of the operator.
  if (!std::filesystem::is_regular_file(fichero, ec))
    throw nucleo::Error("No hay base de datos en " + opcion(a, "datos") + ".");
  abre_sqlite(fichero)->copia(opcion(a, "destino"));
  std::cout << "Copia hecha en " << opcion(a, "destino") << ".\n";
  return 0;
}

int podar(const Argumentos& a) {
  if (!a.sueltos.empty()) return uso("sobra «" + a.sueltos[0] + "»");
  if (opcion(a, "antes").empty()) return uso("falta --antes AAAA-MM-DD");
  // The date is read before the store is opened, so a wrong one changes nothing. The limit is the
  // first second of that day in UTC, whatever the operator's time zone.
  const long long antes = informe::lee_fecha(opcion(a, "antes"));
  auto almacen = almacen_de(a);
  long long n = almacen->poda(antes);
  std::cout << "Podados " << n << " informes anteriores al " << opcion(a, "antes")
            << ": quedan sus totales por día.\n";
  // Asked after the pruning, once there is space to give back. A false answer does not undo the
  // pruning or change the exit status; it adds the advice to compact.
  if (!almacen->devuelve_espacio())
    std::cout << "Esta base SQLite se hizo sin devolución de espacio: el que libera la poda se reutiliza, pero el "
                 "fichero no encoge. Para que lo haga desde ahora, una vez y con el servidor parado:\n"
                 "  quillora-servidor compactar --datos "
              << opcion(a, "datos") << "\n";
  return 0;
}

// Rebuilds a SQLite file and reports its size before and after. As in `copia`, a folder without a
// database is refused instead of being given a new one.
int compactar(const Argumentos& a) {
  if (!a.sueltos.empty()) return uso("sobra «" + a.sueltos[0] + "»");
  if (opcion(a, "datos").empty()) return uso("falta --datos CARPETA (PostgreSQL devuelve el espacio con su VACUUM)");
  const std::filesystem::path fichero = std::filesystem::path(opcion(a, "datos")) / FICHERO_SQLITE;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fichero, ec))
    throw nucleo::Error("No hay base de datos en " + opcion(a, "datos") + ".");
  const auto antes = std::filesystem::file_size(fichero, ec);
  abre_sqlite(fichero)->compacta();
  const auto despues = std::filesystem::file_size(fichero, ec);
  // Whole MiB, rounded down: a file of 1.9 MiB is shown as 1, and a small gain may show no
  // difference.
  std::cout << "Base compactada: de " << antes / (1024 * 1024) << " MiB a " << despues / (1024 * 1024)
            << " MiB; podar devuelve el espacio desde ahora.\n";
  return 0;
}

// Prints the summary of the reports. The format and the date are checked before the store is
// opened; `--limite` is read as the summary is asked for.
int orden_informe(const Argumentos& a) {
  if (!a.sueltos.empty()) return uso("sobra «" + a.sueltos[0] + "»");
  std::string formato = opcion(a, "formato");
  if (!formato.empty() && formato != "texto" && formato != "lista") return uso("--formato es texto o lista");
  std::string desde = opcion(a, "desde");
  // 0 is the start of the epoch, so without `--desde` the summary is not limited by date.
  // `como_texto` gets the typed text as well and uses its emptiness to choose the heading.
  long long desde_s = desde.empty() ? 0 : informe::lee_fecha(desde);
  auto almacen = almacen_de(a);
  auto r = informe::resume(*almacen, desde_s, numero(a, "limite", 0));
  std::cout << (formato == "lista" ? informe::como_lista(r) : informe::como_texto(r, desde));
  return 0;
}

}  // namespace

// Takes the first argument as the command, splits the rest with the options that command allows
// and hands over to its function. The exit status is 0 when it worked, 1 when an exception ended
// it and 2 for a usage error.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return uso("falta la orden");
  const std::string orden = args[0];
  if (orden == "--help" || orden == "-h" || orden == "ayuda") {
    std::cout << USO;
    return 0;
  }
  args.erase(args.begin());
  // Help wins wherever it appears, even beside options that are wrong or incomplete, and nothing
  // is run.
  for (const auto& s : args)
    if (s == "--help" || s == "-h") {
      std::cout << USO;
      return 0;
    }
  try {
    Argumentos a;
    std::optional<std::string> mal;
    if (orden == "servir") {
      // Each branch follows this pattern: `separa` fills `a`, and the command runs only if nothing
      // was wrong. Otherwise control falls through to the single `uso(*mal)` after the chain,
      // where `mal` always holds a message because every other path has returned.
      mal = separa(args,
                   {"datos", "postgres", "publica", "escucha", "certificado", "clave-tls", "hilos", "lote", "admin",
                    "admin-clave-fichero", "cache", "registro"},
                   a, {"admin-publico"});
      if (!mal) return servir(a);
    } else if (orden == "publicar") {
      mal = separa(args, {"datos", "postgres", "publica", "parte"}, a);
      if (!mal) return publicar(a);
    } else if (orden == "ampliar") {
      mal = separa(args, {"datos", "postgres", "marca", "version", "parte"}, a);
      if (!mal) return ampliar(a);
    } else if (orden == "restituir") {
      mal = separa(args, {"datos", "postgres", "marca", "version"}, a);
      if (!mal) return restituir(a);
    } else if (orden == "informe") {
      mal = separa(args, {"datos", "postgres", "desde", "limite", "formato"}, a);
      if (!mal) return orden_informe(a);
    } else if (orden == "historial") {
      mal = separa(args, {"datos", "postgres", "marca"}, a);
      if (!mal) return historial(a);
    } else if (orden == "diferencia") {
      // The two versions are positional here, so `--version` is refused as unknown.
      mal = separa(args, {"datos", "postgres", "marca"}, a);
      if (!mal) return diferencia(a);
    } else if (orden == "retirar") {
      mal = separa(args, {"datos", "postgres", "marca", "version"}, a);
      if (!mal) return retirar(a);
    } else if (orden == "copia") {
      mal = separa(args, {"datos", "destino"}, a);
      if (!mal) return copia(a);
    } else if (orden == "podar") {
      mal = separa(args, {"datos", "postgres", "antes"}, a);
      if (!mal) return podar(a);
    } else if (orden == "compactar") {
      // Without `postgres` in the list, `--postgres` is reported as an unknown option before
      // `compactar` runs.
      mal = separa(args, {"datos"}, a);
      if (!mal) return compactar(a);
    } else {
      return uso("orden desconocida: " + orden);
    }
    return uso(*mal);
  } catch (const std::exception& e) {
    // The errors thrown by the commands end here as one line, without the usage text, since the
    // command itself was understood.
    std::cerr << "quillora-servidor: " << e.what() << "\n";
    return 1;
  }
}
