#!/usr/bin/env python3
"""Hostile clients against a running server of ours, on the loopback: one line per probe.

    hostiles_http.py proveedor --puerto P --pid PID --marca MARCA [--aceptados FICHERO] [--senales]
    hostiles_http.py pagina --puerto P --pid PID --clave CLAVE [--primera-tras-ociosos S] [--plazo S]
    hostiles_http.py proveedor --puerto P --pid PID --tls --proxy ...   (through nginx)
    hostiles_http.py ajeno --puerto P --conexiones N --duracion S   (run as another user)

Every probe is bounded in sockets, bytes and time and stops by itself. Slow and idle clients
come from other loopback addresses (127.0.0.2 and on), so that a limit per address never
falls on the legitimate client, which stays on 127.0.0.1. The server's memory is its VmRSS in
/proc/PID/status (under Wine, the Linux process that runs the program). With --senales (the
vendor's server) the last probes send SIGHUP and then SIGTERM under trickling sockets: the
server ends, and the ids of the reports it answered 202 go to --aceptados, one a line. Exit
status 0 when every probe held. With --tls every connection speaks TLS (certificate not
checked); with --proxy a proxy stands in front of the server (PID is still the server's), and
a path the proxy refuses itself with 400 counts as refused before any look-up.

The page's server answers its own user's programs only, and its limits are one browser's: its
slow and idle clients are a few dozen of the user's own, and the flood comes from another
user (`nobody`, through setpriv; only as root, else that probe is skipped and says why): the
"ajeno" mode is that other user's client, which holds N connections, opens a new one for each
that is cut, and reports on one line of JSON how they fared.
"""
import argparse
import gzip
import json
import os
import resource
import select
import selectors
import signal
import socket
import ssl
import threading
import subprocess
import sys
import time
import urllib.parse

ARGS = None
CAMINO_RECHAZADO = {404}
TLS = None
FALLOS = []
MIB = 1 << 20


def linea(bien, nombre, detalle):
    print("%-5s %-46s %s" % ("ok" if bien else "FALLO", nombre, detalle), flush=True)
    if not bien:
        FALLOS.append(nombre)


def salta(nombre, por_que):
    print("%-5s %-46s %s" % ("salta", nombre, por_que), flush=True)


def memoria():
    with open("/proc/%d/status" % ARGS.pid) as f:
        for l in f:
            if l.startswith("VmRSS:"):
                return int(l.split()[1]) * 1024
    return 0


def vivo():
    try:
        with open("/proc/%d/stat" % ARGS.pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def origen(i):
    return "127.0.0.%d" % (2 + i % 20)


def conecta(desde="127.0.0.1", espera=5.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(espera)
    s.bind((desde, 0))
    s.connect(("127.0.0.1", ARGS.puerto))
    if TLS:
        s = TLS.wrap_socket(s)
    return s


def cabeza(metodo, camino, extra=(), cuerpo=None):
    l = ["%s %s HTTP/1.1" % (metodo, camino), "Host: 127.0.0.1:%d" % ARGS.puerto]
    if ARGS.modo == "pagina":
        l += ["Origin: http://127.0.0.1:%d" % ARGS.puerto, "X-Quillora-Clave: " + ARGS.clave]
    l += list(extra)
    if cuerpo is not None:
        l.append("Content-Length: %d" % len(cuerpo))
    return ("\r\n".join(l) + "\r\n\r\n").encode()


def lee_respuesta(s, limite=10.0):
    """(status, headers, body) of one response; status 0 when none came."""
    fin = time.monotonic() + limite
    datos = b""
    try:
        while b"\r\n\r\n" not in datos:
            s.settimeout(max(0.01, fin - time.monotonic()))
            b = s.recv(65536)
            if not b:
                return 0, {}, b""
            datos += b
        head, resto = datos.split(b"\r\n\r\n", 1)
        lineas = head.decode("latin-1").split("\r\n")
        estado = int(lineas[0].split()[1])
        cab = {}
        for l in lineas[1:]:
            n, _, v = l.partition(":")
            cab[n.strip().lower()] = v.strip()
        if "content-length" in cab:
            n = int(cab["content-length"])
            while len(resto) < n:
                s.settimeout(max(0.01, fin - time.monotonic()))
                b = s.recv(65536)
                if not b:
                    break
                resto += b
            return estado, cab, resto[:n]
        return estado, cab, resto
    except (OSError, ValueError, IndexError):
        return 0, {}, b""


def pide(metodo, camino, extra=(), cuerpo=None, limite=10.0):
    t0 = time.monotonic()
    try:
        s = conecta(espera=limite)
        s.sendall(cabeza(metodo, camino, extra, cuerpo) + (cuerpo or b""))
        r = lee_respuesta(s, limite)
        s.close()
    except OSError:
        r = (0, {}, b"")
    return r + (time.monotonic() - t0,)


def legitima():
    if ARGS.modo == "pagina":
        return pide("POST", "/api/info_vocabulario", ["Content-Type: application/json"], b"[]")
    return pide("GET", "/api/v1/diccionario/%s?desde=0" % ARGS.marca)


def destino_cuerpo():
    return "/api/leer_ajustes" if ARGS.modo == "pagina" else "/api/v1/telemetria"


def cierra(sockets):
    for s in sockets:
        try:
            s.close()
        except OSError:
            pass


# ---- slow and idle clients ----

def lentos(n=200, duracion=8.0):
    sockets = []
    for i in range(n):
        s = conecta(origen(i))
        s.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % (destino_cuerpo(), ARGS.puerto)).encode())
        sockets.append(s)
    cortados = set()
    parar = threading.Event()

    def gotea():
        k = 0
        while not parar.is_set():
            for i, s in enumerate(sockets):
                if i in cortados:
                    continue
                try:
                    s.sendall(b"X-Lento-%d: a\r\n" % k)
                    listo, _, _ = select.select([s], [], [], 0)
                    if listo and not s.recv(4096):
                        cortados.add(i)
                except OSError:
                    cortados.add(i)
            k += 1
            parar.wait(1.0)

    t = threading.Thread(target=gotea)
    t.start()
    peor, malas, fin = 0.0, 0, time.monotonic() + duracion
    while time.monotonic() < fin:
        estado, _, _, t_ = legitima()
        peor = max(peor, t_)
        malas += estado != 200
        time.sleep(0.4)
    parar.set()
    t.join()
    cierra(sockets)
    linea(malas == 0 and peor < ARGS.plazo, "%d goteando cabeceras: peticiones legítimas" % n,
          "peor %.3f s, %d sin 200" % (peor, malas))
    linea(len(cortados) == n, "%d goteando cabeceras: cortados por el plazo" % n,
          "%d de %d cortados en %.0f s" % (len(cortados), n, duracion))


def ociosos(n=1000):
    sockets = [conecta(origen(i)) for i in range(n)]
    # The first answer also waits for the server to take the idle ones in; the next ones are
    # answered beside them.
    t0 = time.monotonic()
    primera = legitima()
    while primera[0] != 200 and time.monotonic() - t0 < 10:
        primera = legitima()
    t_primera = time.monotonic() - t0
    luego = [legitima() for _ in range(3)]
    cierra(sockets)
    peor = max(r[3] for r in luego)
    linea(primera[0] == 200 and t_primera < ARGS.primera_tras_ociosos and all(r[0] == 200 for r in luego) and peor < ARGS.plazo,
          "%d conexiones ociosas: peticiones" % n,
          "la primera en %.3f s, las siguientes en %.3f s como mucho" % (t_primera, peor))


# ---- bodies and heads meant to eat memory ----

def con_memoria(nombre, prueba):
    antes = memoria()
    estado, detalle = prueba()
    time.sleep(0.3)
    crece = max(0, memoria() - antes)
    linea(400 <= estado < 500 and crece < 64 * MIB and vivo(), nombre,
          "%d, memoria +%.1f MiB%s" % (estado, crece / MIB, detalle))


def envia_mientras(s, trozos):
    """Sends the pieces until the server answers or the connection ends; the answer."""
    enviado = 0
    for t in trozos:
        listo, _, _ = select.select([s], [], [], 0)
        if listo:
            break
        try:
            s.sendall(t)
            enviado += len(t)
        except OSError:
            break
    return lee_respuesta(s, 10)[0], ", %.1f MB enviados" % (enviado / 1e6)


def bomba(codificacion):
    def prueba():
        # 64 MB of zeros in 64 KB. "br" carries the same bytes: a refusal by the label is what
        # is checked, since nothing may ever decode them.
        cuerpo = gzip.compress(b"\0" * (64 * MIB), 9)
        s = conecta()
        s.sendall(cabeza("POST", destino_cuerpo(), ["Content-Type: application/json",
                                                     "Content-Encoding: " + codificacion], cuerpo) + cuerpo)
        r = lee_respuesta(s)[0]
        s.close()
        return r, ""
    return prueba


def troceado():
    s = conecta()
    s.sendall(cabeza("POST", destino_cuerpo(), ["Content-Type: application/json", "Transfer-Encoding: chunked"]))
    trozo = b"100000\r\n" + b"[" * MIB + b"\r\n"
    r = envia_mientras(s, (trozo for _ in range(200)))
    s.close()
    return r


def cabeceras():
    s = conecta()
    s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % ARGS.puerto).encode())
    lote = b"".join(b"X-Cabecera-%07d: valor\r\n" % i for i in range(10000))
    r = envia_mientras(s, (lote for _ in range(200)))  # 2 000 000 headers
    s.close()
    return r


# ---- protocol ----

def crudo(datos, respuestas=1):
    s = conecta()
    s.sendall(datos)
    r = [lee_respuesta(s, 5)[0] for _ in range(respuestas)]
    s.close()
    return r


def protocolo():
    h = "Host: 127.0.0.1:%d\r\n" % ARGS.puerto
    if ARGS.modo == "pagina":
        h += "Origin: http://127.0.0.1:%d\r\nX-Quillora-Clave: %s\r\n" % (ARGS.puerto, ARGS.clave)
    destino = destino_cuerpo()
    casos = [
        ("dos Content-Length distintos", "Content-Length: 2\r\nContent-Length: 40\r\n"),
        ("dos Content-Length iguales", "Content-Length: 2\r\nContent-Length: 2\r\n"),
        ("Content-Length con Transfer-Encoding", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n"),
    ]
    for nombre, extra in casos:
        r = crudo(("POST %s HTTP/1.1\r\n%s%s\r\n[]" % (destino, h, extra)).encode())
        linea(r == [400], nombre, str(r))
    # Two requests in one write: answered in order, or the connection closed after the first.
    bien = "/api/v1/diccionario/%s?desde=0" % ARGS.marca if ARGS.modo == "proveedor" else "/index.html"
    r = crudo(("GET %s HTTP/1.1\r\n%s\r\nGET /no-existe HTTP/1.1\r\n%s\r\n" % (bien, h, h)).encode(), 2)
    linea(r in ([200, 404], [200, 0]), "dos peticiones seguidas en una escritura", str(r))
    # Bytes that no head may hold, and a second name for the server: parties that read them
    # differently would see different requests.
    def camino_bien(i):
        if ARGS.modo == "pagina":
            return "/index.html"
        # Behind the proxy, a key of its own in its cache ("0", "00", ...: the same number to
        # the server), so that the request reaches the server instead of a cached answer.
        return "/api/v1/diccionario/%s?desde=%s" % (ARGS.marca, "0" * (i + 1) if ARGS.proxy else "0")
    cabezas = [
        ("NUL en la línea de petición", b"GET " + camino_bien(0).encode() + b"\0x HTTP/1.1\r\n" + h.encode() + b"\r\n"),
        ("NUL y otra versión en la línea", b"GET " + camino_bien(1).encode() + b"\0HTTP/1.1 HTTP/1.1\r\n" + h.encode() + b"\r\n"),
        ("byte de control en la línea", b"GET " + camino_bien(2).encode() + b"\x01 HTTP/1.1\r\n" + h.encode() + b"\r\n"),
        ("NUL en un valor", b"GET " + camino_bien(3).encode() + b" HTTP/1.1\r\n" + h.encode() + b"X-Otra: a\0b\r\n\r\n"),
        ("byte de control en un valor", b"GET " + camino_bien(4).encode() + b" HTTP/1.1\r\n" + h.encode() + b"X-Otra: a\x1bb\r\n\r\n"),
        ("dos Host, el bueno primero", b"GET " + camino_bien(5).encode() + b" HTTP/1.1\r\n" + h.encode() +
         b"Host: otro.invalid\r\n\r\n"),
    ]
    for nombre, datos in cabezas:
        r = crudo(datos)
        linea(r == [400], nombre, str(r))
    malos = ["%00N", "%FF", "%C0%AF", "%ED%A0%80", "a%00"]
    base = "/api/v1/diccionario/" + ARGS.marca if ARGS.modo == "proveedor" else "/index.html"
    r = [pide("GET", base + m)[0] for m in malos]
    linea(all(x in CAMINO_RECHAZADO for x in r), "caminos con NUL o que no son UTF-8", str(r))


def sin_copias():
    # Each of these once cached a copy of the dictionary of its own.
    antes = memoria()
    r = set(pide("GET", "/api/v1/diccionario/%s%%00%d?desde=0" % (ARGS.marca, i))[0] for i in range(250))
    crece = max(0, memoria() - antes)
    linea(r <= CAMINO_RECHAZADO and crece < 16 * MIB, "250 marcas con NUL distintas", "%s, memoria +%.1f MiB" % (r, crece / MIB))


def rango():
    entero = pide("GET", "/api/v1/diccionario/%s?desde=0" % ARGS.marca)
    r = pide("GET", "/api/v1/diccionario/%s?desde=0" % ARGS.marca, ["Range: bytes=0-9"])
    bien = (r[0] == 200 and r[2] == entero[2]) or (
        r[0] == 206 and r[2] == entero[2][:10] and r[1].get("content-range") == "bytes 0-9/%d" % len(entero[2]))
    linea(entero[0] == 200 and bien, "Range en el diccionario", "%d con %d bytes de %d" % (r[0], len(r[2]), len(entero[2])))


# ---- many at once (the page) ----

def paralelas(n=500):
    estados = [0] * n
    salida = threading.Barrier(n)

    def una(i):
        try:
            salida.wait(30)
        except threading.BrokenBarrierError:
            return
        estados[i] = legitima()[0] if ARGS.modo == "pagina" else 0

    hilos = [threading.Thread(target=una, args=(i,)) for i in range(n)]
    t0 = time.monotonic()
    for h in hilos:
        h.start()
    for h in hilos:
        h.join(60)
    bien = sum(e == 200 for e in estados)
    linea(bien == n, "%d llamadas legítimas a la vez" % n, "%d con 200 en %.1f s" % (bien, time.monotonic() - t0))


def soltados_a_la_vez():
    """Two drops under way (their heads and a byte of their bodies sent): a third is told
    "ocupado" once its body is in, and goes through once one of the two is gone."""
    def cabeza_soltado(n):
        d = urllib.parse.quote(json.dumps({"nombre": "Oferta.docx", "tamano": n}), safe="")
        return cabeza("POST", "/_quillora/soltado", ["Content-Type: application/octet-stream",
                                                     "X-Quillora-Soltado: " + d], b"x" * n)
    retenidos = []
    for _ in range(2):
        s = conecta()
        s.sendall(cabeza_soltado(1000) + b"x")
        retenidos.append(s)
    time.sleep(0.3)
    tercero = pide_crudo(cabeza_soltado(1000) + b"x" * 1000)
    cierra(retenidos)
    time.sleep(0.3)
    cuarto = pide_crudo(cabeza_soltado(1000) + b"x" * 1000)
    linea(tercero[0] == 503 and tercero[2].strip() == b"ocupado" and cuarto[0] == 200,
          "tres soltados a la vez", "el tercero %d %r, luego %d" % (tercero[0], tercero[2][:20], cuarto[0]))


def pide_crudo(datos, limite=10.0):
    try:
        s = conecta(espera=limite)
        s.sendall(datos)
        r = lee_respuesta(s, limite)
        s.close()
        return r
    except OSError:
        return 0, {}, b""


def otro_usuario(n=5000, duracion=8.0):
    """Another user of the machine holds n connections and reopens each one that is cut, while
    the page calls its program: no call waits, and none of the other user's gets an answer."""
    nombre = "otro usuario con %d conexiones" % n
    if os.geteuid() != 0:
        salta(nombre, "hace falta ser root para lanzar un cliente como otro usuario")
        return
    if bajo_wine():
        salta(nombre, "Wine no dice de qué proceso es una conexión: ahí el programa deja pasar a todos y solo guarda la clave")
        return
    orden = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             sys.executable, os.path.abspath(__file__), "ajeno", "--puerto", str(ARGS.puerto),
             "--conexiones", str(n), "--duracion", str(duracion)]
    try:
        ajeno = subprocess.Popen(orden, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as e:
        salta(nombre, "no puedo lanzar setpriv (%s)" % e)
        return
    time.sleep(1.0)  # its connections are in
    peor, malas, llamadas, fin = 0.0, 0, 0, time.monotonic() + duracion - 2.0
    while time.monotonic() < fin:
        estado, _, _, t_ = legitima()
        peor = max(peor, t_)
        malas += estado != 200
        llamadas += 1
        time.sleep(0.2)
    try:
        salida, errores = ajeno.communicate(timeout=duracion + 30)
        informe = json.loads(salida.decode().strip().splitlines()[-1])
    except (subprocess.TimeoutExpired, ValueError, IndexError):
        ajeno.kill()
        linea(False, nombre, "el cliente del otro usuario no ha informado")
        return
    linea(malas == 0 and peor < ARGS.plazo and llamadas > 0, nombre + ": llamadas de la página",
          "%d llamadas, peor %.3f s, %d sin 200" % (llamadas, peor, malas))
    linea(informe["respuestas"] == 0 and informe["abiertas"] == 0 and informe["conexiones"] >= n and informe["peor"] < 1.0,
          nombre + ": cerradas al aceptarlas",
          "%d conexiones, %d con respuesta, la que más tardó en cerrarse %.3f s, %d abiertas al final, máximo a la vez %d" % (
              informe["conexiones"], informe["respuestas"], informe["peor"], informe["abiertas"], informe["a_la_vez"]))


def bajo_wine():
    try:
        return "wine" in os.path.basename(os.readlink("/proc/%d/exe" % ARGS.pid))
    except OSError:
        return False


def ajeno():
    """The other user's client: see otro_usuario."""
    blando, duro = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(duro, max(blando, ARGS.conexiones + 256)), duro))
    sel = selectors.DefaultSelector()
    pedido = ("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % ARGS.puerto).encode()
    abiertas = {}
    total, respuestas, peor, a_la_vez, errores = 0, 0, 0.0, 0, 0
    fin = time.monotonic() + ARGS.duracion
    tope = 50 * ARGS.conexiones  # bounded whatever the server does
    while time.monotonic() < fin:
        while len(abiertas) < ARGS.conexiones and total < tope and time.monotonic() < fin:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                s.bind((origen(total), 0))
                s.settimeout(1.0)
                s.connect(("127.0.0.1", ARGS.puerto))
                s.setblocking(False)
                try:
                    s.send(pedido)
                except OSError:
                    pass
            except OSError:
                errores += 1
                s.close()
                break
            total += 1
            abiertas[s] = time.monotonic()
            sel.register(s, selectors.EVENT_READ)
        a_la_vez = max(a_la_vez, len(abiertas))
        for clave, _ in sel.select(0.05):
            s = clave.fileobj
            try:
                datos = s.recv(4096)
            except OSError:
                datos = b""
            if datos.startswith(b"HTTP/"):
                respuestas += 1
            peor = max(peor, time.monotonic() - abiertas.pop(s))
            sel.unregister(s)
            s.close()
    # Still open at the end, and for longer than a moment: held, not cut.
    ahora = time.monotonic()
    largas = sum(1 for t in abiertas.values() if ahora - t > 1.0)
    for s in abiertas:
        s.close()
    print(json.dumps({"conexiones": total, "respuestas": respuestas, "peor": peor, "abiertas": largas,
                      "a_la_vez": a_la_vez, "errores": errores}), flush=True)
    return 0


# ---- signals (the vendor's server) ----

def informe(i):
    return json.dumps({"version_app": "1.2.0", "documentos": 3, "minutos": 25, "tokens_desconocidos": ["Zorvalix"],
                       "id_instalacion": "%032x" % (0x7000000 + i)}).encode()


def senales():
    os.kill(ARGS.pid, signal.SIGHUP)
    time.sleep(0.3)
    estado = legitima()[0]
    linea(vivo() and estado == 200, "SIGHUP", "vivo, %d" % estado)
    if not vivo():
        linea(False, "SIGTERM con 70 goteando", "el servidor ya no vive")
        return

    goteo = []
    for i in range(70):
        s = conecta(origen(i))
        s.sendall(("POST /api/v1/telemetria HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Lento: a\r\n" % ARGS.puerto).encode())
        goteo.append(s)
    aceptados, m = [], threading.Lock()
    parar = threading.Event()
    contador = iter(range(10 ** 6))

    def envia():
        while not parar.is_set():
            with m:
                i = next(contador)
            estado = pide("POST", "/api/v1/telemetria", ["Content-Type: application/json"], informe(i), 15)[0]
            if estado == 202:
                with m:
                    aceptados.append("%032x" % (0x7000000 + i))
            elif estado == 0 and not vivo():
                return

    hilos = [threading.Thread(target=envia) for _ in range(8)]
    for h in hilos:
        h.start()
    time.sleep(1.5)
    t0 = time.monotonic()
    os.kill(ARGS.pid, signal.SIGTERM)
    while vivo() and time.monotonic() - t0 < 15:
        for s in goteo:
            try:
                s.sendall(b"X-Mas: a\r\n")
            except OSError:
                pass
        time.sleep(0.2)
    t = time.monotonic() - t0
    parar.set()
    for h in hilos:
        h.join(20)
    cierra(goteo)
    linea(not vivo() and t < 10, "SIGTERM con 70 goteando", "terminó en %.2f s, %d informes aceptados" % (t, len(aceptados)))
    if ARGS.aceptados:
        with open(ARGS.aceptados, "w") as f:
            f.write("".join(a + "\n" for a in aceptados))


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("modo", choices=["proveedor", "pagina", "ajeno"])
    p.add_argument("--puerto", type=int, required=True)
    p.add_argument("--pid", type=int, default=0)
    p.add_argument("--conexiones", type=int, default=5000)
    p.add_argument("--duracion", type=float, default=8.0)
    p.add_argument("--clave", default="")
    p.add_argument("--marca", default="brenvik")
    p.add_argument("--aceptados")
    p.add_argument("--senales", action="store_true")
    p.add_argument("--tls", action="store_true")
    p.add_argument("--proxy", action="store_true")
    # Under Wine, taking in a thousand connections costs seconds of its own, and its sockets
    # are slow on a busy machine: the bounds on a legitimate answer beside hostile clients.
    p.add_argument("--primera-tras-ociosos", type=float, default=1.0)
    p.add_argument("--plazo", type=float, default=1.0)
    ARGS = p.parse_args()
    if ARGS.modo == "ajeno":
        return ajeno()
    global CAMINO_RECHAZADO, TLS
    CAMINO_RECHAZADO = {400, 404} if ARGS.proxy else {404}
    if ARGS.tls:
        TLS = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        TLS.check_hostname = False
        TLS.verify_mode = ssl.CERT_NONE
        # TLS 1.3 sends its session tickets after the handshake, which a probe would take for
        # the server's answer; 1.2 sends them inside it.
        TLS.maximum_version = ssl.TLSVersion.TLSv1_2
    blando, duro = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(blando, min(duro, 4096)), duro))

    # The page's server is one user's: the user's own slow and idle clients fit beside a
    # browser's handful; another user's are closed as they come (otro_usuario).
    pagina = ARGS.modo == "pagina"
    lentos(20 if pagina else 200)
    ociosos(30 if pagina else 1000)
    if pagina:
        otro_usuario()
    con_memoria("bomba gzip (64 KB que son 64 MB)", bomba("gzip"))
    con_memoria("cuerpo marcado br", bomba("br"))
    con_memoria("200 MB troceados", troceado)
    con_memoria("2 000 000 cabeceras", cabeceras)
    protocolo()
    if ARGS.modo == "proveedor":
        rango()
        sin_copias()
    else:
        paralelas(40)
        soltados_a_la_vez()
    linea(vivo() and legitima()[0] == 200, "sigue contestando", "")
    if ARGS.senales:
        senales()
    return 1 if FALLOS else 0


if __name__ == "__main__":
    raise SystemExit(main())
