#!/usr/bin/env python3
"""The same quotes cleaned by the Linux program and by the Windows one under Wine give the same
cleaned copy: the same entries in the same order, every XML part equal after canonicalisation
(C14N 2.0) and every other part byte for byte.

    compara_limpieza.py QUILLORA_CLI QUILLORA_CLI_EXE FICHERO_O_CARPETA...

Folders are searched for .docx files, subfolders included; a path that does not exist is
skipped with a line saying so. Both programs start from an empty
data folder of their own. Prints one line per difference and a summary; exits 1 when any
quote differs or is cleaned by one program only, 77 when the Linux program is missing.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import zipfile
import xml.etree.ElementTree as ET

LOTE = 40  # files per run: a Windows command line holds at most 32767 characters


def ventanas(ruta: pathlib.Path) -> str:
    return "Z:" + str(ruta).replace("/", "\\")


def entradas(argumentos):
    for a in argumentos:
        p = pathlib.Path(a)
        if not p.exists():
            # The corpus lives beside the checkout, not in it: a bare clone has none.
            print("se salta %s: no existe (0 casos de esa carpeta)" % p)
            continue
        if p.is_dir():
            yield from sorted(x for x in p.rglob("*.docx") if not x.name.endswith(" - LIMPIO.docx"))
        else:
            yield p


def canonica(datos: bytes) -> bytes:
    return ET.canonicalize(datos.decode("utf-8")).encode("utf-8")


def partes(ruta: pathlib.Path):
    with zipfile.ZipFile(ruta) as z:
        return [(i.filename, z.read(i)) for i in z.infolist()]


def diferencia(a: pathlib.Path, b: pathlib.Path):
    pa, pb = partes(a), partes(b)
    if [n for n, _ in pa] != [n for n, _ in pb]:
        return "otras entradas: %s / %s" % ([n for n, _ in pa], [n for n, _ in pb])
    for (nombre, x), (_, y) in zip(pa, pb):
        if x == y:
            continue
        if nombre.endswith((".xml", ".rels")):
            try:
                if canonica(x) == canonica(y):
                    continue
            except (ET.ParseError, UnicodeDecodeError) as e:
                return "%s no se canoniza: %s" % (nombre, e)
        return "%s distinta" % nombre
    return None


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    cli, exe = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    if not cli.exists():
        print("no está el programa de Linux %s" % cli, file=sys.stderr)
        return 77
    originales = list(entradas(sys.argv[3:]))
    with tempfile.TemporaryDirectory(prefix="quillora-compara-") as t:
        tmp = pathlib.Path(t)
        casos = []
        for i, f in enumerate(originales):
            for lado in ("linux", "wine"):
                d = tmp / lado / ("%04d" % i)
                d.mkdir(parents=True)
                shutil.copyfile(f, d / f.name)
            casos.append((f, "%04d" % i))

        entorno = dict(os.environ, XDG_CONFIG_HOME=str(tmp / "datos-linux"))
        entorno.pop("APPDATA", None)
        for k in range(0, len(casos), LOTE):
            lote = [str(tmp / "linux" / n / f.name) for f, n in casos[k:k + LOTE]]
            subprocess.run([str(cli), "limpiar", *lote], env=entorno, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            # Wine sets APPDATA itself; a batch file gives the program a data folder of its own.
            bat = tmp / "limpia.bat"
            bat.write_text("@echo off\r\nset APPDATA=%s\r\n\"%s\" limpiar %s\r\n" % (
                ventanas(tmp / "datos-wine"), ventanas(exe.resolve()),
                " ".join('"%s"' % ventanas(tmp / "wine" / n / f.name) for f, n in casos[k:k + LOTE])))
            (tmp / "datos-wine").mkdir(exist_ok=True)
            subprocess.run(["wine", "cmd", "/c", ventanas(bat)], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

        iguales = ninguno = 0
        malos = []
        for f, n in casos:
            salida = f.stem + " - LIMPIO.docx"
            a, b = tmp / "linux" / n / salida, tmp / "wine" / n / salida
            if not a.exists() and not b.exists():
                ninguno += 1
                continue
            if a.exists() != b.exists():
                malos.append((f, "limpiado solo en %s" % ("Linux" if a.exists() else "Windows")))
                continue
            d = diferencia(a, b)
            if d:
                malos.append((f, d))
            else:
                iguales += 1
        for f, d in malos:
            print("DISTINTO %s: %s" % (f, d))
        if not (tmp / "datos-wine" / "Quillora").is_dir():
            print("el programa de Windows no usó la carpeta de datos de la prueba", file=sys.stderr)
            return 1
        print("%d presupuestos: %d limpios iguales en Linux y en Windows, %d distintos, %d que ninguno limpia"
              % (len(casos), iguales, len(malos), ninguno))
        return 1 if malos or iguales == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
