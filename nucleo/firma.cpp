/*
 * Turns JSON values into one fixed byte form, checks Ed25519 signatures over those bytes with
 * OpenSSL, and reads JSON text with a parser of its own. A text goes through Lector to become a
 * Json value; verifica then writes that value again through canonico and compares those bytes, not
 * the received text, with the signature. The reader and the writer must therefore agree on number
 * kinds, on surrogates and on integers too wide for 64 bits, which travel between them as tagged
 * binary values. Reading and writing report failure by throwing Error, base64 decoding by an empty
 * optional, and verifica by false.
 */
#include "nucleo/firma.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "nucleo/error.hpp"
#include "nucleo/plataforma/json.hpp"

namespace nucleo::firma {

namespace {

// entero_grande stamps this tag and es_entero_grande looks for it; a binary value with another tag
// or none has no canonical form and escribe throws.
constexpr std::uint64_t SUBTIPO_ENTERO = 0x51;  // binary values that carry a big integer

// ---- Canonical form ----

// Appends a text with the canonical escapes after checking it is UTF-8 (surrogates refused).
void escribe_texto(std::string& sal, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  sal.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': sal += "\\\""; break;
        case '\\': sal += "\\\\"; break;
        case '\b': sal += "\\b"; break;
        case '\t': sal += "\\t"; break;
        case '\n': sal += "\\n"; break;
        case '\f': sal += "\\f"; break;
        case '\r': sal += "\\r"; break;
        default:
          if (c < 0x20) {
            sal += "\\u00";
            sal.push_back(HEX[c >> 4]);
            sal.push_back(HEX[c & 15]);
          } else {
            sal.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // The lead byte gives the length of the sequence, 0xE2 for instance giving 3. A continuation
    // byte (0x80 to 0xBF) cannot start one and gives 0.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // The length is compared with the end of the text before the loop below reads the following
    // bytes.
    if (n == 0 || c > 0xF4 || i + n > s.size()) throw Error("El texto no es UTF-8 valido.");
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    char32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) throw Error("El texto no es UTF-8 valido.");
      cp = (cp << 6) | (b & 0x3F);
    }
    // Lowest code point that needs each length, indexed by n; the first two entries are never
    // used. It refuses overlong forms: C0 AF decodes to 0x2F, which is below 0x80.
    static constexpr char32_t MINIMO[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < MINIMO[n] || cp > 0x10FFFF) throw Error("El texto no es UTF-8 valido.");
    if (cp >= 0xD800 && cp <= 0xDFFF) throw Error("El texto tiene un sustituto suelto.");
    sal.append(s.substr(i, n));
    i += n;
  }
  sal.push_back('"');
}

// Shortest round-trip digits; positional for exponents -4..15, else d.ddde+XX.
void escribe_double(std::string& sal, double d) {
  // Tested before the sign, so a NaN with its sign bit set is still written without a minus.
  if (std::isnan(d)) {
    sal += "NaN";
    return;
  }
  // signbit and not d < 0, because negative zero must come out as "-0.0".
  if (std::signbit(d)) sal.push_back('-');
  d = std::fabs(d);
  if (std::isinf(d)) {
    sal += "Infinity";
    return;
  }
  char buf[64];
  // Without a precision argument to_chars gives the fewest digits that read back as the same
  // double. Only those digits and the exponent are taken from it; the layout is built below.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view cientifica(buf, r.ptr - buf);  // "1.2345e+17", "5e-05"
  auto e_pos = cientifica.find('e');
  std::string cifras(cientifica.substr(0, e_pos));
  cifras.erase(std::remove(cifras.begin(), cifras.end(), '.'), cifras.end());
  int e = 0;
  auto exp_txt = cientifica.substr(e_pos + 1);
  // from_chars does not accept a leading plus, so "+17" has to be cut to "17" first.
  if (exp_txt.front() == '+') exp_txt.remove_prefix(1);
  std::from_chars(exp_txt.data(), exp_txt.data() + exp_txt.size(), e);

  if (e >= -4 && e <= 15) {
    // 0.00012 arrives as digits "12" with e = -4: three zeros follow the point, giving "0.00012".
    if (e < 0) {
      sal += "0.";
      sal.append(static_cast<size_t>(-e - 1), '0');
      sal += cifras;
    } else {
      // 1500.0 has digits "15" and e = 3, so four whole digits are needed and two zeros are added:
      // "1500.0". 12.5 has digits "125" and e = 1, so the point goes after the second. The ".0"
      // keeps a whole double distinct from an integer, which is written without it.
      auto enteras = static_cast<size_t>(e) + 1;
      if (cifras.size() <= enteras) {
        sal += cifras;
        sal.append(enteras - cifras.size(), '0');
        sal += ".0";
      } else {
        sal.append(cifras, 0, enteras);
        sal.push_back('.');
        sal.append(cifras, enteras);
      }
    }
    return;
  }
  sal.push_back(cifras[0]);
  if (cifras.size() > 1) {
    sal.push_back('.');
    sal.append(cifras, 1);
  }
  sal.push_back('e');
  sal.push_back(e < 0 ? '-' : '+');
  // The exponent has at least two digits: 5e-05, 1e+16, 1e+100.
  auto a = std::to_string(e < 0 ? -e : e);
  if (a.size() < 2) sal.push_back('0');
  sal += a;
}

// Appends the canonical form of v to sal, calling itself for members and elements. On a throw sal
// is left half written, so the caller must discard it, as canonico does with its local string.
void escribe(std::string& sal, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      // Pointers are sorted instead of members, so nested values are not copied and the const
      // object stays untouched.
      std::vector<const Json::object_t::value_type*> miembros;
      miembros.reserve(v.size());
      for (const auto& m : v.get_ref<const Json::object_t&>()) miembros.push_back(&m);
      // Byte order of UTF-8 is code-point order, a prefix first.
      std::sort(miembros.begin(), miembros.end(),
                [](auto* a, auto* b) { return a->first < b->first; });
      sal.push_back('{');
      for (size_t i = 0; i < miembros.size(); ++i) {
        if (i) sal.push_back(',');
        escribe_texto(sal, miembros[i]->first);
        sal.push_back(':');
        escribe(sal, miembros[i]->second);
      }
      sal.push_back('}');
      return;
    }
    case Json::value_t::array: {
      sal.push_back('[');
      bool primero = true;
      for (const auto& e : v) {
        if (!primero) sal.push_back(',');
        primero = false;
        escribe(sal, e);
      }
      sal.push_back(']');
      return;
    }
    case Json::value_t::string: escribe_texto(sal, v.get_ref<const std::string&>()); return;
    case Json::value_t::number_integer: sal += std::to_string(v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: sal += std::to_string(v.get<std::uint64_t>()); return;
    case Json::value_t::number_float: escribe_double(sal, v.get<double>()); return;
    case Json::value_t::boolean: sal += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: sal += "null"; return;
    case Json::value_t::binary:
      if (es_entero_grande(v)) {
        sal += digitos(v);
        return;
      }
      // Leaves the switch for the throw at the end; a discarded value takes the same way out.
      break;
    case Json::value_t::discarded: break;
  }
  throw Error("El valor no es un valor JSON.");
}

// ---- Base64 ----

int valor_b64(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// ---- The answer's reader ----

class Lector {
 public:
  // Keeps only a view: the text must outlive the reader. A leading UTF-8 byte order mark is
  // skipped.
  explicit Lector(std::string_view t) : t_(t) {
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
  }

  Json documento() {
    Json v = valor(0);
    blancos();
    // Only blanks may follow the value, so "{} x" is refused.
    if (p_ != t_.size()) falla();
    return v;
  }

 private:
  [[noreturn]] void falla() { throw Error("La respuesta no es JSON valido."); }

  void blancos() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }

  // Moves forward only on a match, which lets numero try "Infinity" after a minus and go on with
  // digits if it is absent. What follows the word is left to the caller: in "nullx" the x is
  // refused there.
  bool literal(std::string_view palabra) {
    if (t_.substr(p_, palabra.size()) != palabra) return false;
    p_ += palabra.size();
    return true;
  }

  // Running out of text is an error here, so callers can look at the next character without a
  // bounds check of their own.
  char mira() {
    if (p_ >= t_.size()) falla();
    return t_[p_];
  }

  // `profundidad`: the arrays and objects around the value.
  Json valor(int profundidad) {
    blancos();
    // Refused before descending, which bounds the recursion of objeto and lista. The outermost
    // container has depth 0, so exactly PROFUNDIDAD_MAX levels may nest, and a scalar may still
    // stand inside the deepest one.
    if ((mira() == '{' || mira() == '[') && profundidad >= json::PROFUNDIDAD_MAX) falla();
    switch (mira()) {
      case '{': return objeto(profundidad);
      case '[': return lista(profundidad);
      case '"': return Json(texto());
      // falla never returns, so a failed literal does not run into the next case.
      case 't': if (literal("true")) return true; falla();
      case 'f': if (literal("false")) return false; falla();
      case 'n': if (literal("null")) return nullptr; falla();
      case 'N': if (literal("NaN")) return std::numeric_limits<double>::quiet_NaN(); falla();
      case 'I': if (literal("Infinity")) return std::numeric_limits<double>::infinity(); falla();
      default: return numero();
    }
  }

  Json objeto(int profundidad) {
    ++p_;
    Json o = Json::object();
    blancos();
    if (mira() == '}') {
      ++p_;
      return o;
    }
    while (true) {
      blancos();
      if (mira() != '"') falla();
      std::string nombre = texto();
      blancos();
      if (mira() != ':') falla();
      ++p_;
      // A repeated name overwrites the earlier value: {"a":1,"a":2} reads as a = 2, and only that
      // one reaches the canonical bytes.
      o[nombre] = valor(profundidad + 1);
      blancos();
      char c = mira();
      ++p_;
      if (c == '}') return o;
      // After a comma the loop demands another quoted name, so a trailing comma is refused.
      if (c != ',') falla();
    }
  }

  Json lista(int profundidad) {
    ++p_;
    Json a = Json::array();
    blancos();
    if (mira() == ']') {
      ++p_;
      return a;
    }
    while (true) {
      // In "[1,]" the bracket after the comma reaches numero, which finds no digit and fails.
      a.push_back(valor(profundidad + 1));
      blancos();
      char c = mira();
      ++p_;
      if (c == ']') return a;
      if (c != ',') falla();
    }
  }

  unsigned hex4() {
    if (p_ + 4 > t_.size()) falla();
    unsigned v = 0;
    auto r = std::from_chars(t_.data() + p_, t_.data() + p_ + 4, v, 16);
    // from_chars stops at the first character that is not a hex digit; ending short of four means
    // the escape is malformed.
    if (r.ptr != t_.data() + p_ + 4) falla();
    p_ += 4;
    return v;
  }

  static void pon_utf8(std::string& s, char32_t cp) {
    // Generalized UTF-8: a lone surrogate keeps its three-byte form.
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::string texto() {
    ++p_;
    std::string s;
    while (true) {
      auto c = static_cast<unsigned char>(mira());
      if (c == '"') {
        ++p_;
        return s;
      }
      // A raw control character inside a text is an error; it has to be written as an escape.
      if (c < 0x20) falla();
      if (c == '\\') {
        ++p_;
        char e = mira();
        ++p_;
        switch (e) {
          case '"': s.push_back('"'); break;
          case '\\': s.push_back('\\'); break;
          case '/': s.push_back('/'); break;
          case 'b': s.push_back('\b'); break;
          case 'f': s.push_back('\f'); break;
          case 'n': s.push_back('\n'); break;
          case 'r': s.push_back('\r'); break;
          case 't': s.push_back('\t'); break;
          case 'u': {
            char32_t cp = hex4();
            if (cp >= 0xD800 && cp <= 0xDBFF && t_.substr(p_, 2) == "\\u") {
              auto guarda = p_;
              p_ += 2;
              char32_t bajo = hex4();
              if (bajo >= 0xDC00 && bajo <= 0xDFFF)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (bajo - 0xDC00);
              else
                p_ = guarda;  // lone high surrogate; the next escape stands on its own
            }
            pon_utf8(s, cp);
            break;
          }
          default: falla();
        }
        continue;
      }
      if (c < 0x80) {
        s.push_back(static_cast<char>(c));
        ++p_;
        continue;
      }
      // Raw bytes must be well-formed UTF-8.
      size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
      if (n == 0 || c > 0xF4 || p_ + n > t_.size()) falla();
      char32_t cp = c & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) {
        auto b = static_cast<unsigned char>(t_[p_ + k]);
        if ((b & 0xC0) != 0x80) falla();
        cp = (cp << 6) | (b & 0x3F);
      }
      static constexpr char32_t MINIMO[] = {0, 0, 0x80, 0x800, 0x10000};
      // Raw bytes that encode a surrogate are refused, unlike a lone surrogate escape, which
      // pon_utf8 lets through.
      if (cp < MINIMO[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) falla();
      s.append(t_.substr(p_, n));
      p_ += n;
    }
  }

  // The spelling decides the kind: digits alone give an integer, while a point or an exponent
  // gives a double, so 1 and 1.0 have different canonical bytes. Must be entered with a character
  // left to read, which valor ensures through mira.
  Json numero() {
    auto inicio = p_;
    bool negativo = false;
    if (t_[p_] == '-') {
      negativo = true;
      ++p_;
      if (literal("Infinity")) return -std::numeric_limits<double>::infinity();
    }
    auto digitos_desde = [&] {
      auto d = p_;
      while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
      return p_ - d;
    };
    if (p_ >= t_.size()) falla();
    // A leading zero stands alone: in "01" the 1 stays unread and the caller refuses it.
    if (t_[p_] == '0') {
      ++p_;
    } else if (digitos_desde() == 0) {
      falla();
    }
    bool real = false;
    if (p_ < t_.size() && t_[p_] == '.') {
      ++p_;
      if (digitos_desde() == 0) falla();
      real = true;
    }
    if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      ++p_;
      if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      if (digitos_desde() == 0) falla();
      real = true;
    }
    std::string_view txt = t_.substr(inicio, p_ - inicio);
    const char* fin = txt.data() + txt.size();
    if (!real) {
      // Tries the narrowest carrier first. 9223372036854775807 fits the signed type,
      // 9223372036854775808 only the unsigned one, and 18446744073709551616 neither, so its digits
      // are kept as text. A negative number below the signed range also goes there, with its minus
      // sign.
      std::int64_t i = 0;
      if (auto r = std::from_chars(txt.data(), fin, i); r.ec == std::errc() && r.ptr == fin) return i;
      std::uint64_t u = 0;
      if (auto r = std::from_chars(txt.data(), fin, u); !negativo && r.ec == std::errc() && r.ptr == fin) return u;
      return entero_grande(txt);
    }
    double d = 0;
    auto r = std::from_chars(txt.data(), fin, d);
    // from_chars reports overflow and underflow with the same code and leaves d unset, so the text
    // itself has to tell which one it was.
    if (r.ec == std::errc::result_out_of_range) d = fuera_de_rango(txt);
    else if (r.ec != std::errc() || r.ptr != fin) falla();
    return d;
  }

  // A double the format cannot hold: too large reads as infinity, too small as zero.
  static double fuera_de_rango(std::string_view txt) {
    bool negativo = txt.front() == '-';
    if (negativo) txt.remove_prefix(1);
    auto e_pos = txt.find_first_of("eE");
    long exponente = 0;
    if (e_pos != std::string_view::npos) {
      auto e = txt.substr(e_pos + 1);
      bool e_neg = !e.empty() && e.front() == '-';
      if (!e.empty() && (e.front() == '+' || e.front() == '-')) e.remove_prefix(1);
      for (char c : e) exponente = std::min(exponente * 10 + (c - '0'), 1'000'000'000L);
      if (e_neg) exponente = -exponente;
      txt = txt.substr(0, e_pos);
    }
    auto punto = txt.find('.');
    std::string_view enteras = txt.substr(0, punto);
    std::string_view fraccion = punto == std::string_view::npos ? "" : txt.substr(punto + 1);
    // Power of ten of the first nonzero digit. "123e400" gives 3 - 0 - 1 + 400 = 402 and reads as
    // infinity; "0.001e-400" gives -2 - 1 - 400 = -403 and reads as zero. A number out of range
    // has a nonzero digit, so one of the two searches finds it.
    long magnitud;
    auto nz = enteras.find_first_not_of('0');
    if (nz != std::string_view::npos) {
      magnitud = static_cast<long>(enteras.size() - nz) - 1 + exponente;
    } else {
      auto f = fraccion.find_first_not_of('0');
      magnitud = -static_cast<long>(f) - 1 + exponente;
    }
    // The sign of the magnitude is enough, since numbers near 1 fit a double and never get here.
    double d = magnitud > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negativo ? -d : d;
  }

  std::string_view t_;
  size_t p_ = 0;
};

using Clave = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Contexto = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

std::string canonico(const Json& objeto) {
  std::string sal;
  escribe(sal, objeto);
  return sal;
}

// The key is checked before the signature, and the canonical bytes are built only once both have
// the right length. The catch at the end turns the Error of a value without canonical form into
// false.
bool verifica(const Json& objeto, const Json& firma_b64, std::string_view clave_b64) {
  try {
    auto clave = de_base64(clave_b64.empty() ? std::string_view(CLAVE_PUBLICA_B64) : clave_b64);
    // A raw Ed25519 public key is 32 bytes, and a signature 64.
    if (!clave || clave->size() != 32) return false;
    Clave pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(clave->data()), 32),
               EVP_PKEY_free);
    if (!pkey) return false;
    if (!firma_b64.is_string()) return false;
    auto firma = de_base64(firma_b64.get_ref<const std::string&>());
    if (!firma || firma->size() != 64) return false;
    std::string bytes = canonico(objeto);
    Contexto ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 hashes internally, so the digest argument must be null and the whole message goes in
    // one call instead of in updates.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Only 1 means a valid signature; errors can return negative values, which a plain truth test
    // would take for success.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(firma->data()), firma->size(),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
  } catch (...) {
    return false;
  }
}

// Decodes six bits at a time and emits a byte whenever eight are waiting. "TWE=" has three data
// characters, 18 bits: two bytes, "Ma", and two bits left over that are dropped. An empty text
// decodes to an empty string, not to nullopt.
std::optional<std::string> de_base64(std::string_view texto) {
  std::string sal;
  sal.reserve(texto.size() / 4 * 3);
  unsigned acumulado = 0;
  int bits = 0, datos = 0, relleno = 0;
  for (unsigned char c : texto) {
    if (c == '=') {
      ++relleno;
      continue;
    }
    int v = valor_b64(c);
    if (v < 0) continue;
    if (relleno) return std::nullopt;  // data after the padding
    ++datos;
    // Bits already emitted are not cleared; they shift out of the top of the unsigned value, and
    // the 0xFF mask below hides them.
    acumulado = (acumulado << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      sal.push_back(static_cast<char>((acumulado >> bits) & 0xFF));
    }
  }
  // Data and padding together must fill groups of four, so "TQ" without its "==" gives nothing.
  // Skipped characters such as line breaks do not count.
  if (relleno > 2 || (datos + relleno) % 4 != 0) return std::nullopt;
  return sal;
}

std::string a_base64(std::string_view bytes) {
  static constexpr char ALFABETO[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string sal;
  // Each group of up to three bytes takes four characters: 4 bytes need 8.
  sal.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) sal.push_back(ALFABETO[(v >> k) & 63]);
  }
  // One byte left gives two characters and two signs ("M" is "TQ=="); two bytes give three
  // characters and one sign ("Ma" is "TWE=").
  if (size_t resto = bytes.size() - i; resto) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (resto == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    sal.push_back(ALFABETO[(v >> 18) & 63]);
    sal.push_back(ALFABETO[(v >> 12) & 63]);
    sal.push_back(resto == 2 ? ALFABETO[(v >> 6) & 63] : '=');
    sal.push_back('=');
  }
  return sal;
}

Json lee_respuesta(std::string_view texto) { return Lector(texto).documento(); }

// The digits are stored unchecked and canonico later writes them verbatim, so d must already be a
// decimal integer in its exact form, as numero passes it.
Json entero_grande(std::string_view d) {
  return Json::binary(std::vector<std::uint8_t>(d.begin(), d.end()), SUBTIPO_ENTERO);
}

bool es_entero_grande(const Json& valor) {
  // is_binary comes first because get_binary throws for a value of another type.
  return valor.is_binary() && valor.get_binary().has_subtype() && valor.get_binary().subtype() == SUBTIPO_ENTERO;
}

// Does not look at the subtype; ask es_entero_grande first, as escribe does.
std::string digitos(const Json& entero) {
  const auto& b = entero.get_binary();
  return std::string(b.begin(), b.end());
}

}  // namespace nucleo::firma
