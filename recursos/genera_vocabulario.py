#!/usr/bin/env python3
"""Builds recursos/vocabulario.txt, the factory vocabulary of the splitter.

Sources:
  - the Spanish word list of the Debian package wspanish (/usr/share/dict/spanish, public
    domain): head words only, so the plurals and the verb forms that a technical sheet uses
    are derived here by the regular rules of Spanish;
  - terminos_ficha.txt: words of agricultural-machinery technical sheets that the list lacks,
    inflected by the same rules;
  - formas_irregulares.txt: forms taken as written (irregular verbs and plurals).

Only words made of the splitter's letters (a-z and áéíóúüïñç) are kept, in lower case.
English words stay out: two English halves would split a trade name.

    python3 recursos/genera_vocabulario.py [--diccionario /usr/share/dict/spanish]
"""
import argparse
import os
import re
import sys

AQUI = os.path.dirname(os.path.abspath(__file__))
LETRAS = re.compile(r"^[a-záéíóúüïñç]+$")
VOCALES = "aeiouáéíóúü"
FUERTES = "aeoáéó"
CON_TILDE = {"á": "a", "é": "e", "í": "i", "ó": "o", "ú": "u"}
PON_TILDE = {v: k for k, v in CON_TILDE.items()}


def sin_tilde(w):
    return "".join(CON_TILDE.get(c, c) for c in w)


def tiene_tilde(w):
    return any(c in CON_TILDE for c in w)


def grupos_vocalicos(w):
    """(start, end) of each vowel group: a rough syllable count, enough for the stress rules."""
    grupos, i = [], 0
    while i < len(w):
        if w[i] in VOCALES:
            j = i
            while j < len(w) and w[j] in VOCALES:
                j += 1
            grupos.append((i, j))
            i = j
        else:
            i += 1
    return grupos


def acentua_grupo(w, grupo):
    """Writes the accent on the vowel of the group that carries the stress."""
    a, b = grupo
    trozo = w[a:b]
    pos = next((k for k, c in enumerate(trozo) if c in FUERTES), len(trozo) - 1)
    c = trozo[pos]
    if c not in PON_TILDE:
        return w
    return w[: a + pos] + PON_TILDE[c] + w[a + pos + 1 :]


def plurales(w):
    if w[-1] in "aeiou":
        return [w + "s"]
    if w[-1] in "áéó":
        return [w + "s"]
    if w[-1] in "íú":
        return [w + "s", w + "es"]
    if w[-1] in "sx":
        grupos = grupos_vocalicos(w)
        if len(grupos) <= 1:
            return [w + "es"]
        ultima = w[grupos[-1][0] : grupos[-1][1]]
        if tiene_tilde(ultima):  # autobús, compás
            return [sin_tilde(w[: grupos[-1][0]] + ultima) + w[grupos[-1][1] :] + "es"]
        return []  # lunes, tórax: invariable
    if w[-1] == "z":
        return [w[:-1] + "ces"]
    if w[-1] in "lrndjy":
        grupos = grupos_vocalicos(w)
        if tiene_tilde(w[grupos[-1][0] :]) if grupos else False:  # transmisión, alemán
            return [sin_tilde(w) + "es"]
        if w[-1] == "n" and len(grupos) >= 2 and not tiene_tilde(w):  # examen -> exámenes
            return [acentua_grupo(w, grupos[-2]) + "es"]
        return [w + "es"]
    return [w + "s"]


# Verb endings that a technical sheet uses: third persons of the present, participles, gerund,
# the reflexive infinitive and the adjective in -ble. No subjunctive: its -ar forms are mostly
# English verbs as well (compare, continue, examine).
def formas_verbales(w):
    if len(w) < 4 or w[-2:] not in ("ar", "er", "ir"):
        return []
    raiz, t = w[:-2], w[-2:]
    if t == "ar":
        formas = [raiz + f for f in ("a", "an", "ado", "ada", "ados", "adas", "ando", "able", "ables")]
        if raiz[-1:] in ("i", "u"):  # varía, actúa: the stress may fall on the weak vowel
            acentuada = raiz[:-1] + PON_TILDE[raiz[-1]]
            formas += [acentuada + "a", acentuada + "an"]
        return formas + [w + "se"]
    vocal_final = raiz[-1:] in ("a", "e", "o", "u") and not raiz.endswith(("gu", "qu"))
    if t == "ir" and raiz.endswith("u") and not raiz.endswith(("gu", "qu")):  # incluir
        y = raiz + "y"
        return [y + "e", y + "en", y + "endo", raiz + "ido", raiz + "ida", raiz + "idos", raiz + "idas",
                w + "se", raiz + "ible", raiz + "ibles"]
    part = "ído" if vocal_final else "ido"  # leer -> leído
    ger = "yendo" if vocal_final else "iendo"
    formas = [raiz + "e", raiz + "en", raiz + part, raiz + part[:-1] + "a", raiz + part + "s",
              raiz + part[:-1] + "as", raiz + ger, w + "se", raiz + "ible", raiz + "ibles"]
    return formas


def femenino(w):
    if w.endswith("o"):
        return [w[:-1] + "a", w[:-1] + "as"]
    if w.endswith("or"):
        return [w + "a", w + "as"]
    return []


def lee_lista(ruta):
    palabras = []
    with open(ruta, encoding="utf-8") as f:
        for linea in f:
            linea = linea.split("#", 1)[0].strip().lower()
            if linea:
                palabras.extend(linea.split())
    return palabras


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--diccionario", default="/usr/share/dict/spanish")
    ap.add_argument("--salida", default=os.path.join(AQUI, "vocabulario.txt"))
    args = ap.parse_args()

    if not os.path.exists(args.diccionario):
        sys.exit(f"No existe {args.diccionario}: instale el paquete wspanish.")

    vocab = set()

    def anade(w, derivar_femenino=False):
        if not LETRAS.match(w):
            return
        vocab.add(w)
        nuevas = plurales(w) + formas_verbales(w)
        if derivar_femenino:
            for f in femenino(w):
                nuevas.append(f)
        vocab.update(n for n in nuevas if LETRAS.match(n))

    for w in lee_lista(args.diccionario):
        anade(w)
    for w in lee_lista(os.path.join(AQUI, "terminos_ficha.txt")):
        anade(w, derivar_femenino=True)
    for w in lee_lista(os.path.join(AQUI, "formas_irregulares.txt")):
        if LETRAS.match(w):
            vocab.add(w)
    for w in lee_lista(os.path.join(AQUI, "excluidas.txt")):
        vocab.discard(w)

    with open(args.salida, "w", encoding="utf-8", newline="\n") as f:
        f.write("# Vocabulario de fábrica del Quillora: una palabra por línea, en minúsculas.\n")
        f.write("# Generado por recursos/genera_vocabulario.py a partir del paquete wspanish de Debian\n")
        f.write("# (dominio público) y de las listas de términos de recursos/. No editar a mano.\n")
        for w in sorted(vocab):
            f.write(w + "\n")
    print(f"{len(vocab)} palabras en {args.salida}")


if __name__ == "__main__":
    main()
