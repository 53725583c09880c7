#!/usr/bin/env python3
"""Hostile inputs against quillora-cli: time and peak memory of each, cleaning and analysis.

    bench/hostiles.py [build/quillora-cli]
    bench/hostiles.py --pagina [build/quillora]

With --pagina, the page's program in the browser backend (a stand-in browser that notes the
address, a client on 127.0.0.1 that plays the page): the growth of its peak resident memory
(VmHWM, reset through /proc/PID/clear_refs before each round) under 8 drops of 128 MiB at once
and 8 previews of a 64 MiB PDF at once, and what is left on disk after SIGTERM with drops
under way. Needs a Linux /proc; writes about 1.2 GB to a temporary folder.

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


# ---- the page's program ----

MIB = 1 << 20


def estado_de(pid, clave):
    with open("/proc/%d/status" % pid) as f:
        for l in f:
            if l.startswith(clave + ":"):
                return int(l.split()[1]) * 1024
    return 0


class Pagina:
    """The program with --navegador in a home of its own, and the page's side of the loopback."""

    def __init__(self, programa):
        import re
        import socket
        import subprocess
        self.socket = socket
        self.casa = tempfile.mkdtemp(prefix="quillora-bench-pagina-")
        c = lambda *p: os.path.join(self.casa, *p)
        for d in ("config/Quillora", "runtime", "datos", "cache"):
            os.makedirs(c(d), exist_ok=True)
        os.chmod(c("runtime"), 0o700)
        libre = socket.socket()
        libre.bind(("127.0.0.1", 0))
        cerrado = libre.getsockname()[1]
        libre.close()
        with open(c("config/Quillora/config.json"), "w") as f:
            json.dump({"servidor": "http://127.0.0.1:%d" % cerrado}, f)
        with open(c("navegador-falso"), "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % c("direcciones"))
        os.chmod(c("navegador-falso"), 0o700)
        env = dict(os.environ, HOME=self.casa, XDG_CONFIG_HOME=c("config"), XDG_DATA_HOME=c("datos"),
                   XDG_CACHE_HOME=c("cache"), XDG_RUNTIME_DIR=c("runtime"), DISPLAY="", APPDATA="",
                   BROWSER=c("navegador-falso"), XDG_CURRENT_DESKTOP="", DESKTOP_SESSION="",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + c("sin-bus"))
        self.proceso = subprocess.Popen([programa, "--navegador"], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proceso.pid
        fin = time.monotonic() + 30
        while not os.path.exists(c("direcciones")) and time.monotonic() < fin:
            time.sleep(0.01)
        inicio = open(c("direcciones")).read().split("\n")[0]
        inicio = inicio[len("file://"):] if inicio.startswith("file://") else inicio
        from urllib.parse import unquote
        url = re.search(r'location\.replace\("([^"]*)"\)', open(unquote(inicio)).read()).group(1)
        self.inicio = unquote(inicio)
        self.puerto = int(url.split(":")[2].split("/")[0])
        self.clave = url.split("/#")[1]
        self.recibidos = c("config", "Quillora", "recibidos")
        # The page's stream: the program takes the page as shown (and its bridge its window).
        self.flujo = self.conecta()
        self.flujo.sendall(self.cabeza("POST", "/_quillora/eventos", 2) + b"[]")
        self.flujo.recv(4096)

    def conecta(self):
        s = self.socket.create_connection(("127.0.0.1", self.puerto), timeout=60)
        return s

    def cabeza(self, metodo, camino, largo, extra=()):
        l = ["%s %s HTTP/1.1" % (metodo, camino), "Host: 127.0.0.1:%d" % self.puerto,
             "Origin: http://127.0.0.1:%d" % self.puerto, "X-Quillora-Clave: " + self.clave,
             "Content-Length: %d" % largo] + list(extra)
        return ("\r\n".join(l) + "\r\n\r\n").encode()

    def respuesta(self, s, guarda_cuerpo=True):
        """(status, body or its length) of one answer that says its length."""
        datos = b""
        while b"\r\n\r\n" not in datos:
            b = s.recv(65536)
            if not b:
                return 0, b""
            datos += b
        cabeza, resto = datos.split(b"\r\n\r\n", 1)
        estado = int(cabeza.split()[1])
        largo = 0
        for l in cabeza.split(b"\r\n")[1:]:
            n, _, v = l.partition(b":")
            if n.strip().lower() == b"content-length":
                largo = int(v)
        leido = len(resto)
        cuerpo = resto if guarda_cuerpo else b""
        while leido < largo:
            b = s.recv(1 << 20)
            if not b:
                break
            leido += len(b)
            if guarda_cuerpo:
                cuerpo += b
        return estado, cuerpo if guarda_cuerpo else leido

    def llama(self, metodo, argumentos):
        cuerpo = json.dumps(argumentos).encode()
        s = self.conecta()
        s.sendall(self.cabeza("POST", "/api/" + metodo, len(cuerpo), ["Content-Type: application/json"]) + cuerpo)
        r = self.respuesta(s)
        s.close()
        return r

    def suelta(self, fichero, nombre):
        """A drop as the page sends it, tried again while the program says "ocupado"."""
        from urllib.parse import quote
        tamano = os.path.getsize(fichero)
        d = quote(json.dumps({"nombre": nombre, "tamano": tamano}), safe="")
        while True:
            s = self.conecta()
            s.sendall(self.cabeza("POST", "/_quillora/soltado", tamano, ["X-Quillora-Soltado: " + d]))
            with open(fichero, "rb") as f:
                try:
                    s.sendfile(f)
                except OSError:
                    pass
            estado, cuerpo = self.respuesta(s)
            s.close()
            if estado == 503 and cuerpo.strip() == b"ocupado":
                time.sleep(0.2)
                continue
            return estado

    def pdf(self, ruta):
        estado, cuerpo = self.llama("vista", [None, ruta])
        r = json.loads(cuerpo) if estado == 200 else {}
        if not r.get("ok") or "pdf" not in r:
            return estado, 0, r
        cuerpo = json.dumps([r["pdf"]]).encode()
        s = self.conecta()
        s.sendall(self.cabeza("POST", "/_quillora/pdf", len(cuerpo)) + cuerpo)
        estado, n = self.respuesta(s, guarda_cuerpo=False)
        s.close()
        return estado, n, r

    def pico(self, ronda):
        """The growth of the program's peak resident memory during `ronda`, and its results."""
        with open("/proc/%d/clear_refs" % self.pid, "w") as f:
            f.write("5")
        base = estado_de(self.pid, "VmRSS")
        r = ronda()
        return estado_de(self.pid, "VmHWM") - base, r


def a_la_vez(n, f):
    import threading
    r = [None] * n

    def una(i):
        r[i] = f(i)
    hilos = [threading.Thread(target=una, args=(i,)) for i in range(n)]
    for h in hilos:
        h.start()
    for h in hilos:
        h.join()
    return r


def pagina(programa):
    import signal
    p = Pagina(programa)
    try:
        grande = os.path.join(p.casa, "grande.docx")
        with open(grande, "wb") as f:
            bloque = os.urandom(MIB)
            for _ in range(128):
                f.write(bloque)
        pdf = os.path.join(p.casa, "grande.pdf")
        with open(pdf, "wb") as f:
            f.write(b"%PDF-1.7\n")
            for _ in range(63):
                f.write(bloque)
            f.write(bloque[:MIB - 9])
        print("programa: VmRSS %.1f MiB al empezar" % (estado_de(p.pid, "VmRSS") / MIB))

        t0 = time.monotonic()
        crece, estados = p.pico(lambda: a_la_vez(8, lambda i: p.suelta(grande, "Soltado %d.docx" % i)))
        print("8 soltados de 128 MiB a la vez: %s en %.1f s, pico +%.1f MiB" % (
            sorted(set(estados)), time.monotonic() - t0, crece / MIB))

        t0 = time.monotonic()
        crece, r = p.pico(lambda: a_la_vez(8, lambda i: p.pdf(pdf)))
        print("8 vistas de un PDF de 64 MiB a la vez: %s, %s bytes cada una, en %.1f s, pico +%.1f MiB" % (
            sorted(set(x[0] for x in r)), sorted(set(x[1] for x in r)), time.monotonic() - t0, crece / MIB))

        # Two drops under way (half their bytes sent), then SIGTERM.
        tamano = os.path.getsize(grande)
        from urllib.parse import quote
        d = quote(json.dumps({"nombre": "A medias.docx", "tamano": tamano}), safe="")
        medias = []
        for _ in range(2):
            s = p.conecta()
            s.sendall(p.cabeza("POST", "/_quillora/soltado", tamano, ["X-Quillora-Soltado: " + d]))
            with open(grande, "rb") as f:
                s.sendall(f.read(tamano // 2))
            medias.append(s)
        time.sleep(0.5)
        antes = sum(len(fs) for _, _, fs in os.walk(p.recibidos))
        t0 = time.monotonic()
        os.kill(p.pid, signal.SIGTERM)
        p.proceso.wait(30)
        quedan = sum(len(fs) for _, _, fs in os.walk(p.recibidos)) if os.path.exists(p.recibidos) else 0
        print("SIGTERM con 2 soltados a medias: terminó en %.2f s (estado %d); ficheros recibidos %d antes, %d después; "
              "página de inicio %s" % (time.monotonic() - t0, p.proceso.returncode, antes, quedan,
                                       "sigue" if os.path.exists(p.inicio) else "borrada"))
        for s in medias:
            s.close()
    finally:
        if p.proceso.poll() is None:
            p.proceso.kill()
        import shutil
        shutil.rmtree(p.casa, ignore_errors=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--pagina"]:
        pagina(sys.argv[2] if len(sys.argv) > 2 else os.path.join(RAIZ, "build", "quillora"))
    else:
        main()
