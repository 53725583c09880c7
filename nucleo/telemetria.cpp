/*
 * Keeps the usage report in the "pendiente" object of the saved state, from the first cleaning
 * counted to the confirmation that it was sent. Cleanings add documents, minutes and tokens; these
 * become a body with an identity, which is stored before it travels so that a repeat is identical.
 * Clearing subtracts the sent body from the current figures, so what was recorded meanwhile goes
 * into the next report. Changes are made inside ajustes::cambia_estado on the state it hands over,
 * not on a copy read earlier.
 */
#include "nucleo/telemetria.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "nucleo/ajustes.hpp"
#include "nucleo/error.hpp"
#include "nucleo/plataforma/azar.hpp"
#include "nucleo/plataforma/json.hpp"
#include "nucleo/plataforma/texto.hpp"
#include "nucleo/version.hpp"

namespace nucleo::telemetria {

namespace {

using namespace std::chrono;

Json _pendiente(const Json& estado) {
  auto it = estado.find("pendiente");
  // Anything other than an object counts as an empty report, so the callers can look up members
  // without checking the type.
  return it != estado.end() && it->is_object() ? *it : Json::object();
}

// A whole number: integers as they are, fractions cut toward zero, decimal text with an optional
// sign and surrounding whitespace, true and false as 1 and 0. Nothing for anything else.
std::optional<long long> entero(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // Has to come before the signed case, because is_number_integer also holds for unsigned values,
  // and those above the signed range must be refused.
  if (v.is_number_unsigned()) {
    auto u = v.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    // The bounds lie just inside the range of long long, since converting a double beyond it is
    // undefined; the negated test also refuses NaN.
    if (!(d >= -9.2e18 && d <= 9.2e18)) return std::nullopt;
    return static_cast<long long>(d);
  }
  if (v.is_string()) {
    std::string t = texto::recorta(v.get_ref<const std::string&>());
    const char* ini = t.data();
    const char* fin = ini + t.size();
    // from_chars takes no plus sign, so one is skipped: "+5" gives 5, while "+-5" keeps its plus
    // and is refused.
    if (fin - ini > 1 && *ini == '+' && ini[1] != '-') ++ini;
    long long n = 0;
    auto [p, ec] = std::from_chars(ini, fin, n);
    // The whole text must be used up, so "12a" gives nothing, and so does "3.5", although the
    // number 3.5 gives 3.
    if (ec == std::errc() && p == fin && ini != fin) return n;
  }
  return std::nullopt;
}

// The member as a whole number, 0 when absent or null; an error when it cannot be read.
long long cuenta(const Json& p, const char* clave) {
  auto it = p.find(clave);
  if (it == p.end() || it->is_null()) return 0;
  if (auto n = entero(*it)) return *n;
  throw Error("El informe de uso pendiente está dañado: no se puede leer «" + std::string(clave) + "».");
}

bool lista_llena(const Json& p, const char* clave) {
  auto it = p.find(clave);
  return it != p.end() && it->is_array() && !it->empty();
}

std::string ahora_utc(system_clock::time_point t) {
  auto s = floor<seconds>(t);
  auto dia = floor<days>(s);
  year_month_day f{dia};
  hh_mm_ss<seconds> h{s - dia};
  char buf[40];
  // lee_momento reads this form back, and the explicit offset matters: registra_limpieza throws on
  // a stored time without one.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld+00:00", static_cast<int>(f.year()),
                static_cast<unsigned>(f.month()), static_cast<unsigned>(f.day()), static_cast<long>(h.hours().count()),
                static_cast<long>(h.minutes().count()), static_cast<long>(h.seconds().count()));
  return buf;
}

// A stored moment: YYYY-MM-DD[THH:MM[:SS[.fff]]][Z|±HH:MM]. Nothing when it cannot be read;
// `con_zona` tells whether it carried a UTC offset.
struct Momento {
  sys_seconds utc;
  // Seconds below one, kept apart because `utc` holds whole seconds.
  double fraccion = 0;
  bool con_zona = false;
};

std::optional<Momento> lee_momento(std::string_view s) {
  // The cursor moves forward only when a piece matches, so an optional part can be tried and
  // skipped without stepping back.
  size_t p = 0;
  auto num = [&](size_t cifras, int& v) {
    if (p + cifras > s.size()) return false;
    auto r = std::from_chars(s.data() + p, s.data() + p + cifras, v);
    // The conversion must use exactly the digits asked for; "3-" as a two-digit month stops after
    // one and fails.
    if (r.ec != std::errc() || r.ptr != s.data() + p + cifras) return false;
    p += cifras;
    return true;
  };
  auto sigue = [&](char c) {
    if (p < s.size() && s[p] == c) {
      ++p;
      return true;
    }
    return false;
  };
  int a, m, d, h = 0, mi = 0, se = 0;
  if (!num(4, a) || !sigue('-') || !num(2, m) || !sigue('-') || !num(2, d)) return std::nullopt;
  Momento r;
  if (sigue('T') || sigue(' ')) {
    if (!num(2, h) || !sigue(':') || !num(2, mi)) return std::nullopt;
    if (sigue(':')) {
      if (!num(2, se)) return std::nullopt;
      if (sigue('.')) {
        size_t ini = p;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
        if (p == ini) return std::nullopt;
        r.fraccion = std::stod("0." + std::string(s.substr(ini, p - ini)));
      }
    }
  }
  int desfase = 0;
  if (sigue('Z')) {
    r.con_zona = true;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int signo = s[p++] == '-' ? -1 : 1;
    int zh, zm = 0;
    if (!num(2, zh)) return std::nullopt;
    // With a colon the minutes are required; without one they may be missing, so "+02:00", "+0200"
    // and "+02" are all read.
    if (sigue(':') ? !num(2, zm) : (p < s.size() && !num(2, zm))) return std::nullopt;
    if (zh > 23 || zm > 59) return std::nullopt;
    desfase = signo * (zh * 60 + zm);
    r.con_zona = true;
  }
  if (p != s.size()) return std::nullopt;
  year_month_day fecha{year(a), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  // Catches dates with the right shape that do not exist, such as 30 February, before they are
  // used in arithmetic; a leap second, 60, is refused too.
  if (!fecha.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  // Local time is ahead of UTC by the offset, so it is subtracted: 10:30+02:00 becomes 08:30, and
  // 10:30-05:00 becomes 15:30.
  r.utc = sys_days(fecha) + hours(h) + minutes(mi) + seconds(se) - minutes(desfase);
  return r;
}

bool es_identidad(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The body kept while its upload had no answer, when it is whole enough to be sent again.
const Json* envio_guardado(const Json& p) {
  auto it = p.find("envio");
  // Without a valid identity the kept body is passed over, and a new one is built from the counts.
  if (it == p.end() || !it->is_object() || !es_identidad(it->value("id_informe", Json()))) return nullptr;
  // Points into `p`, so it is valid only while the caller's object lives and is not changed.
  return &*it;
}

// The pending report's identity: the stored one, or a new one stored with it (16 random bytes);
// a new one each time when the state cannot be saved.
std::string identidad(const Json& p) {
  if (auto it = p.find("id_informe"); it != p.end() && es_identidad(*it)) return it->get<std::string>();
  std::string nueva;
  ajustes::cambia_estado([&](Json& estado) {
    auto it = estado.find("pendiente");
    // With no report to attach it to, nothing is stored, and the identity made after this call
    // serves for one body only.
    if (it == estado.end() || !it->is_object()) return;
    if (auto id = it->find("id_informe"); id != it->end() && es_identidad(*id)) {
      nueva = id->get<std::string>();  // made by another thread since the state was read
      return;
    }
    nueva = azar::hex(azar::bytes(16));
    (*it)["id_informe"] = nueva;
  });
  if (nueva.empty()) nueva = azar::hex(azar::bytes(16));
  return nueva;
}

}  // namespace

bool activa(const Json& cfg) {
  auto it = cfg.find("telemetria");
  // A missing setting counts as switched on.
  return it == cfg.end() || json::verdad(*it);
}

bool activa() { return activa(ajustes::carga_config()); }

// One more cleaning in the pending report, after every cleaning: the count is not worth
// waiting for the disk, which would wait for the whole cleaning's files too.
void registra_limpieza(const std::vector<std::string>& tokens, const Json* cfg) {
  // A configuration passed by the caller saves loading it again.
  if (!(cfg ? activa(*cfg) : activa())) return;
  auto cuenta_una = [&](Json& estado) {
    // Work goes on in a copy that is put back at the end, so an error on the way leaves the stored
    // report as it was.
    Json p = _pendiente(estado);
    p["documentos"] = cuenta(p, "documentos") + 1;

    auto ahora = system_clock::now();
    auto ultima = p.find("ultima_limpieza");
    if (ultima != p.end() && json::verdad(*ultima)) {
      if (!ultima->is_string()) throw Error("El informe de uso pendiente está dañado: la última limpieza no es una fecha.");
      // A date that cannot be read adds no minutes and is replaced below, whereas one read without
      // its zone is an error.
      if (auto m = lee_momento(ultima->get_ref<const std::string&>())) {
        if (!m->con_zona) throw Error("El informe de uso pendiente está dañado: la última limpieza no lleva zona horaria.");
        double hueco = duration<double>(ahora - m->utc).count() / 60.0 - m->fraccion / 60.0;
        // A clock set back counts as 0 minutes and a long pause as the maximum. The part below a
        // minute is dropped at each cleaning: 90 seconds add 1.
        hueco = std::clamp(hueco, 0.0, static_cast<double>(MAX_MINUTOS_ENTRE_USOS));
        auto minutos = p.find("minutos");
        std::optional<long long> antes = minutos == p.end() || minutos->is_null() ? 0 : entero(*minutos);
        // Minutes that cannot be read are left alone, so they do not stop the document from being
        // counted.
        if (antes) p["minutos"] = *antes + static_cast<long long>(hueco);
      }
    }
    p["ultima_limpieza"] = ahora_utc(ahora);

    if (!tokens.empty()) {
      auto guardados = p.find("tokens");
      Json lista = Json::array();
      if (guardados != p.end() && !guardados->is_null()) {
        if (!guardados->is_array()) throw Error("El informe de uso pendiente está dañado: las piezas no son una lista.");
        lista = *guardados;
      }
      for (const auto& t : tokens) {
        if (lista.size() >= MAX_TOKENS_ACUMULADOS) break;
        // Compared with the stored tokens and those just added, so a repeat within one cleaning is
        // dropped too.
        if (std::find(lista.begin(), lista.end(), Json(t)) == lista.end()) lista.push_back(t);
      }
      // Needed when the stored list was already over the limit; the earliest tokens are the ones
      // kept.
      if (lista.size() > MAX_TOKENS_ACUMULADOS) lista.erase(lista.begin() + MAX_TOKENS_ACUMULADOS, lista.end());
      p["tokens"] = std::move(lista);
    }
    estado["pendiente"] = std::move(p);
  };
  ajustes::cambia_estado(cuenta_una, ficheros::Guardado::sistema);
}

Json lo_que_se_enviaria() {
  if (!activa()) return nullptr;
  Json p = _pendiente(ajustes::carga_estado());
  // An unanswered body goes first and unchanged, even if the counts have grown since; the
  // difference waits for the next report.
  if (const Json* e = envio_guardado(p)) return *e;
  long long documentos = cuenta(p, "documentos");
  // Minutes alone do not make a report.
  if (documentos == 0 && !lista_llena(p, "tokens")) return nullptr;
  long long minutos = cuenta(p, "minutos");
  Json cuerpo = Json::object();
  cuerpo["version_app"] = VERSION;
  cuerpo["documentos"] = documentos;
  cuerpo["minutos"] = minutos;
  cuerpo["tokens_desconocidos"] = lista_llena(p, "tokens") ? p["tokens"] : Json::array();
  cuerpo["id_instalacion"] = ajustes::id_instalacion();
  // The identities come last, so a damaged count throws before a new one is made.
  cuerpo["id_informe"] = identidad(p);
  return cuerpo;
}

void guarda_envio(const Json& cuerpo) {
  ajustes::cambia_estado([&](Json& estado) {
    auto it = estado.find("pendiente");
    // If the report was cleared in the meantime, the body is not kept, which avoids bringing it
    // back.
    if (it == estado.end() || !it->is_object()) return;
    (*it)["envio"] = cuerpo;
  });
}

void limpia_pendiente(const Json& enviado) {
  ajustes::cambia_estado([&](Json& estado) {
    if (!estado.contains("pendiente")) return;
    Json p = _pendiente(estado);
    // A null body clears the report whole, with nothing subtracted.
    if (enviado.is_null() || p.empty()) {
      estado.erase("pendiente");
      return;
    }
    long long documentos, minutos;
    try {
      // With 5 documents recorded and 3 in the sent body, 2 remain for the next report.
      documentos = cuenta(p, "documentos") - cuenta(enviado, "documentos");
      minutos = cuenta(p, "minutos") - cuenta(enviado, "minutos");
    } catch (const Error&) {
      estado.erase("pendiente");  // changed by hand since the body was built: drop it as sent
      return;
    }
    Json quedan = Json::array();
    if (lista_llena(p, "tokens")) {
      const Json& mandadas = enviado.value("tokens_desconocidos", Json::array());
      for (const auto& t : p["tokens"])
        if (std::find(mandadas.begin(), mandadas.end(), t) == mandadas.end()) quedan.push_back(t);
    }
    // Leftover minutes are not enough to keep the report. New tokens are, even with no documents
    // left, and the count is then stored as 0.
    if (documentos <= 0 && quedan.empty()) {
      estado.erase("pendiente");
      return;
    }
    // What stays is another report: the one that went keeps its identity.
    p.erase("envio");
    // Left in place, the old identity would be given to the next body, making two different
    // reports look like one.
    p.erase("id_informe");
    // What was recorded while the body travelled stays, with its time for the next gap.
    p["documentos"] = std::max(documentos, 0LL);
    // An erased member is read as 0 by `cuenta`, so dropping it is the same as storing none.
    if (minutos > 0) p["minutos"] = minutos;
    else p.erase("minutos");
    if (quedan.empty()) p.erase("tokens");
    else p["tokens"] = std::move(quedan);
    estado["pendiente"] = std::move(p);
  });
}

}  // namespace nucleo::telemetria
