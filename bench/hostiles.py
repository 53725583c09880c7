#!/usr/bin/env python3
"""Hostile inputs against quillora-cli: time and peak memory of each, cleaning and analysis.

    bench/hostiles.py [build/quillora-cli]

Needs GNU time (/usr/bin/time, Debian package "time"). Writes each input into a fresh temporary folder, runs `quillora-cli api limpiar` and
`quillora-cli api analizar` on it with a data folder of its own, and prints the wall time and
the peak resident memory of each run (the child's own figure from the system), with the
start of the answer. The worst input of each kind is the one near the bound that is still
accepted, when there is one; both sides of each bound are listed.
"""
import io
import json
import os
import struct
import sys
import tempfile
import time
import zipfile
import zlib

RAIZ = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLI = sys.argv[1] if len(sys.argv) > 1 else os.path.join(RAIZ, "build", "quillora-cli")
EJEMPLO = os.path.join(RAIZ, "ejemplos", "Oferta 412.docx")


def partes_ejemplo():
    with zipfile.ZipFile(EJEMPLO) as z:
        return [(i.filename, z.read(i.filename)) for i in z.infolist()]


def paquete(partes, metodo=zipfile.ZIP_DEFLATED):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", metodo, compresslevel=1) as z:
        for nombre, datos in partes:
            z.writestr(nombre, datos)
    return b.getvalue()


def con_documento(relleno, sustituye=None):
    partes = []
    for n, d in partes_ejemplo():
        if n == "word/document.xml":
            d = sustituye if sustituye is not None else d.replace(b"</w:body>", relleno + b"</w:body>")
        partes.append((n, d))
    return paquete(partes)


def con_entrada(nombre, datos, modo=None):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED) as z:
        for n, d in partes_ejemplo():
            z.writestr(n, d)
        info = zipfile.ZipInfo(nombre)
        if modo:
            info.external_attr = modo << 16
        z.writestr(info, datos)
    return b.getvalue()


def declara(zipbytes, nombre, tamano):
    """Rewrites the uncompressed size that the central directory and the local header claim."""
    b = bytearray(zipbytes)
    n = nombre.encode()
    i = 0
    while True:
        i = b.find(b"PK\x01\x02", i)
        if i < 0:
            break
        ln = struct.unpack_from("<H", b, i + 28)[0]
        if bytes(b[i + 46:i + 46 + ln]) == n:
            struct.pack_into("<I", b, i + 24, tamano)
            local = struct.unpack_from("<I", b, i + 42)[0]
            struct.pack_into("<I", b, local + 22, tamano)
        i += 4
    return bytes(b)


def compuesto(flujo):
    b = bytearray(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 1528)
    b += flujo.encode("utf-16-le")
    return bytes(b + b"\0" * (4096 - len(b)))


def muchas(n):
    partes = partes_ejemplo() + [("word/media/x%d.bin" % i, b"") for i in range(n)]
    return paquete(partes, zipfile.ZIP_STORED)


def atributos(por_elemento, elementos):
    p = b"<w:p " + b" ".join(b'a%d=""' % i for i in range(por_elemento)) + b"/>"
    return con_documento(p * elementos)


def casos():
    ej = open(EJEMPLO, "rb").read()
    doc = dict(partes_ejemplo())["word/document.xml"]
    mb = 1 << 20
    return [
        ("bomba", "document.xml declara 300 MB", declara(ej, "word/document.xml", 300 * mb)),
        ("bomba", "document.xml infla a 40 MB y declara 100 KB",
         declara(con_documento(b" " * (40 * mb)), "word/document.xml", 100000)),
        ("bomba", "document.xml de 31 MB (aceptado)", con_documento((b"<w:p/>" + b" " * 1000) * 31000)),
        ("bomba", "un medio que infla a 300 MB", con_entrada("word/media/relleno.bin", b"\0" * (300 * mb))),
        ("bomba", "un medio de 120 MB (aceptado)", con_entrada("word/media/relleno.bin", b"\0" * (120 * mb))),
        ("bomba", "30 000 entradas", muchas(30000)),
        ("bomba", "4 900 entradas (aceptado)", muchas(4900)),
        ("xml", "anidado 100 000 niveles", con_documento(b"<w:p>" * 100000 + b"</w:p>" * 100000)),
        ("xml", "anidado 250 niveles (aceptado)", con_documento(b"<w:sdt>" * 250 + b"</w:sdt>" * 250)),
        ("xml", "un atributo de 20 MB", con_documento(b'<w:p w:rsidR="' + b"A" * (20 * mb) + b'"/>')),
        ("xml", "un texto de 20 MB", con_documento(b"<w:p><w:r><w:t>" + b"a" * (20 * mb) + b"</w:t></w:r></w:p>")),
        ("xml", "un texto de 9,5 MB (aceptado)",
         con_documento(b"<w:p><w:r><w:t>" + b"a" * (9500000) + b"</w:t></w:r></w:p>")),
        ("xml", "un texto de 9,5 MB de palabras pegadas (aceptado)",
         con_documento(b"<w:p><w:r><w:t>" + b"cosechadoraPotente " * 500000 + b"</w:t></w:r></w:p>")),
        ("xml", "dos millones de elementos vacíos", con_documento(b"<w:p/>" * 2000000)),
        ("xml", "1,2 millones de elementos vacíos (aceptado)", con_documento(b"<w:p/>" * 1200000)),
        ("xml", "cien mil atributos en un elemento", atributos(100000, 1)),
        ("xml", "128 atributos en 9 000 elementos", atributos(128, 9000)),
        ("xml", "128 atributos en 5 800 elementos (aceptado)", atributos(128, 5800)),
        ("formato", "protegido con contraseña", compuesto("EncryptedPackage")),
        ("formato", ".doc antiguo", compuesto("WordDocument")),
        ("formato", "vacío", b""),
        ("formato", "cortado a la mitad", ej[: len(ej) // 2]),
        ("formato", "un XML suelto", doc),
        ("nombres", "absoluto, unidad, UNC, .., NUL, enlace, flujo",
         (lambda: paquete(partes_ejemplo() + [("/etc/q", b"x"), ("C:/q.txt", b"x"), ("\\\\s\\r\\q", b"x"),
                                              ("../../q", b"x"), ("word/a\0b", b"x"), ("word/doc.xml:oculto", b"x")]))()),
        ("nombres", "enlace simbólico", con_entrada("word/enlace", b"/etc/passwd", 0o120777)),
        ("dialecto", "ISO Strict", con_documento(b"", b'<w:document xmlns:w="http://purl.oclc.org/ooxml/'
                                                   b'wordprocessingml/main"><w:body><w:p/></w:body></w:document>')),
    ]


def corre(args, datos):
    env = dict(os.environ, XDG_CONFIG_HOME=datos)
    env.pop("APPDATA", None)
    fichero = datos + "-salida.json"
    memoria = datos + "-memoria.txt"
    # The peak is measured by GNU time around the program: a child of this script would carry
    # the script's own peak (the kernel keeps it across exec).
    orden = ["/usr/bin/time", "-f", "%M", "-o", memoria, CLI] + args
    acciones = [(os.POSIX_SPAWN_OPEN, 1, fichero, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
                (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    t0 = time.monotonic()
    pid = os.posix_spawn(orden[0], orden, env, file_actions=acciones)
    os.waitpid(pid, 0)
    t = time.monotonic() - t0
    salida = open(fichero, "rb").read()
    kib = int(open(memoria).read().split()[-1])
    try:
        r = json.loads(salida)
        texto = "ok" if r.get("ok") else r.get("error", "")
    except ValueError:
        texto = salida[:80].decode(errors="replace")
    return t, kib / 1024.0, texto


def main():
    print("%-9s %-46s %-9s %7s %8s  %s" % ("clase", "entrada", "orden", "s", "MiB", "respuesta"))
    peor = {}
    for clase, nombre, bytes_ in casos():
        with tempfile.TemporaryDirectory(prefix="quillora-hostil-") as d:
            ruta = os.path.join(d, "Oferta.docx")
            with open(ruta, "wb") as f:
                f.write(bytes_)
            for orden in ("limpiar", "analizar"):
                t, m, texto = corre(["api", orden, json.dumps(ruta)], os.path.join(d, "datos"))
                print("%-9s %-46s %-9s %7.2f %8.1f  %s" % (clase, nombre, orden, t, m, texto[:90]))
                a = peor.setdefault(clase, [0.0, 0.0])
                a[0], a[1] = max(a[0], t), max(a[1], m)
    print()
    for clase, (t, m) in peor.items():
        print("peor de %-9s %6.2f s %8.1f MiB" % (clase, t, m))


if __name__ == "__main__":
    main()
