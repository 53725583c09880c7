#!/usr/bin/env python3
"""Pruning a million reports on SQLite with the server taking reports, and `informe` on them.

    bench/poda_sqlite.py [build/quillora-servidor] [--informes 1000000] [--antes OTRO_PROGRAMA]

Fills a new SQLite store (made by the server itself) with N reports from 20 000 installations
over 50 days, each with up to four pieces from a list of 5 000 (some in capitals), then:

1. `informe` on the N reports: its peak resident memory (wait4's ru_maxrss of the child).
   With --antes, the same for that program on a copy of the store (its schema number set back).
2. The server on the store, 32 clients posting new reports all along, and `podar` of every
   report before today run beside it: how many 202, 429, 503 and failures the clients saw,
   the slowest answer and how long the pruning took.
3. The file's size (with its -wal) before and after, the server stopped, and `informe` again.

Everything in a temporary folder on 127.0.0.1; the load stops when the pruning ends.
"""
import http.client
import json
import os
import random
import resource
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

RAIZ = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
args = sys.argv[1:]
N = 1_000_000
ANTES = None
if "--informes" in args:
    i = args.index("--informes")
    N = int(args[i + 1])
    del args[i : i + 2]
if "--antes" in args:
    i = args.index("--antes")
    ANTES = args[i + 1]
    del args[i : i + 2]
PROGRAMA = args[0] if args else os.path.join(RAIZ, "build", "quillora-servidor")
DIA = 86400


def clave_publica(carpeta):
    privada = os.path.join(carpeta, "privada.pem")
    publica = os.path.join(carpeta, "publica.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", privada], check=True)
    subprocess.run(["openssl", "pkey", "-in", privada, "-pubout", "-out", publica], check=True)
    return publica


def pico(orden):
    """Runs `orden`; its exit status, output and peak resident memory in MiB."""
    inicio = time.monotonic()
    p = subprocess.Popen(orden, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    salida = p.stdout.read()
    _, estado, uso = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(estado)
    return p.returncode, salida.decode(), uso.ru_maxrss / 1024, time.monotonic() - inicio


def tamano(fichero):
    total = 0
    for f in (fichero, fichero + "-wal"):
        if os.path.exists(f):
            total += os.path.getsize(f)
    return total


def siembra(fichero, hoy):
    azar = random.Random(7)
    piezas = ["pieza%04d" % i for i in range(5000)]
    pesos = [1.0 / (i + 1) for i in range(5000)]
    instalaciones = ["%032x" % azar.getrandbits(128) for _ in range(20000)]
    db = sqlite3.connect(fichero)
    db.execute("PRAGMA synchronous=OFF")
    inicio = hoy - 50 * DIA
    filas, trozos = [], []
    siguiente = db.execute("SELECT coalesce(max(id), 0) FROM informes").fetchone()[0] + 1
    for n in range(N):
        recibido = inicio + (n * 50 * DIA) // N
        ident = instalaciones[n % 20000]
        filas.append((siguiente, ident, recibido // 60, recibido, "1.2.0" if n % 4 else "1.1.0", n % 6, n % 40))
        for p in set(azar.choices(piezas, pesos, k=azar.randint(0, 4))):
            trozos.append((siguiente, p.upper() if n % 10 == 0 else p))
        siguiente += 1
        if len(filas) == 50000:
            db.executemany("INSERT INTO informes VALUES (?,?,?,?,?,?,?)", filas)
            db.executemany("INSERT INTO piezas VALUES (?,?)", trozos)
            db.commit()
            filas, trozos = [], []
    if filas:
        db.executemany("INSERT INTO informes VALUES (?,?,?,?,?,?,?)", filas)
        db.executemany("INSERT INTO piezas VALUES (?,?)", trozos)
    db.commit()
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()


class Carga:
    """Clients posting reports of new installations until stopped."""

    def __init__(self, puerto, hilos=32):
        self.fin = threading.Event()
        self.cuentas = {}
        self.peor = 0.0
        self.m = threading.Lock()
        self.hilos = [threading.Thread(target=self.cliente, args=(puerto, h)) for h in range(hilos)]
        for h in self.hilos:
            h.start()

    def cliente(self, puerto, h):
        c = None
        n = 0
        while not self.fin.is_set():
            cuerpo = json.dumps({"version_app": "1.2.0", "documentos": 1, "minutos": 5,
                                 "tokens_desconocidos": ["Nueva"], "id_instalacion": "%08x%024x" % (h, n)})
            n += 1
            try:
                if c is None:
                    c = http.client.HTTPConnection("127.0.0.1", puerto, timeout=60)
                t0 = time.monotonic()
                c.request("POST", "/api/v1/telemetria", cuerpo, {"Content-Type": "application/json"})
                r = c.getresponse()
                r.read()
                estado = r.status
                with self.m:
                    self.peor = max(self.peor, time.monotonic() - t0)
            except Exception:
                estado = "fallo"
                c = None
            with self.m:
                self.cuentas[estado] = self.cuentas.get(estado, 0) + 1

    def para(self):
        self.fin.set()
        for h in self.hilos:
            h.join()
        return self.cuentas


def main():
    tmp = tempfile.mkdtemp(prefix="quillora-poda-")
    try:
        publica = clave_publica(tmp)
        datos = os.path.join(tmp, "datos")
        fichero = os.path.join(datos, "quillora-servidor.sqlite")
        subprocess.run([PROGRAMA, "informe", "--datos", datos], check=True, stdout=subprocess.DEVNULL)
        hoy = int(time.time()) // DIA * DIA
        t0 = time.monotonic()
        siembra(fichero, hoy)
        print("sembrados %d informes en %.0f s; fichero %.0f MiB" % (N, time.monotonic() - t0, tamano(fichero) / 2**20))

        st, salida, mb, s = pico([PROGRAMA, "informe", "--datos", datos, "--limite", "20"])
        print("informe: estado %d, pico %.1f MiB, %.1f s" % (st, mb, s))
        if st != 0:
            print(salida)
        if ANTES:
            copia = os.path.join(tmp, "antes")
            os.makedirs(copia)
            shutil.copy(fichero, os.path.join(copia, "quillora-servidor.sqlite"))
            db = sqlite3.connect(os.path.join(copia, "quillora-servidor.sqlite"))
            db.execute("DROP TABLE IF EXISTS sonda")
            db.execute("UPDATE esquema SET version = 2")
            db.commit()
            db.close()
            st, salida, mb, s = pico([ANTES, "informe", "--datos", copia, "--limite", "20"])
            print("informe (%s): estado %d, pico %.1f MiB, %.1f s" % (ANTES, st, mb, s))
            shutil.rmtree(copia)

        antes = tamano(fichero)
        srv = subprocess.Popen([PROGRAMA, "servir", "--publica", publica, "--datos", datos, "--escucha",
                                "127.0.0.1:0", "--registro", "aviso"], stderr=subprocess.PIPE, text=True)
        linea = srv.stderr.readline()
        puerto = int(linea.rsplit(":", 1)[1])
        threading.Thread(target=lambda: srv.stderr.read(), daemon=True).start()
        carga = Carga(puerto)
        time.sleep(2)
        fecha = time.strftime("%Y-%m-%d", time.gmtime(hoy))
        t0 = time.monotonic()
        p = subprocess.run([PROGRAMA, "podar", "--datos", datos, "--antes", fecha], capture_output=True, text=True)
        duracion = time.monotonic() - t0
        time.sleep(1)
        cuentas = carga.para()
        srv.send_signal(signal.SIGTERM)
        srv.wait()
        print("podar: estado %d en %.1f s: %s" % (p.returncode, duracion, (p.stdout + p.stderr).strip()))
        print("clientes durante la poda:", ", ".join("%s: %d" % (k, v) for k, v in sorted(cuentas.items(), key=str)),
              "; la respuesta más lenta %.2f s" % carga.peor)
        despues = tamano(fichero)
        db = sqlite3.connect(fichero)
        paginas, libres = db.execute("PRAGMA page_count").fetchone()[0], db.execute("PRAGMA freelist_count").fetchone()[0]
        filas = {t: db.execute("SELECT count(*) FROM " + t).fetchone()[0]
                 for t in ("informes", "piezas", "totales_dia", "vistas", "piezas_dia", "piezas_vistas")}
        db.close()
        print("después: %d páginas (%d libres); filas: %s" % (paginas, libres, filas))
        print("fichero (con -wal): antes %.1f MiB, después %.1f MiB (%s)"
              % (antes / 2**20, despues / 2**20, "no crece" if despues <= antes else "CRECE"))
        st, salida, mb, s = pico([PROGRAMA, "informe", "--datos", datos, "--limite", "20"])
        print("informe tras la poda: estado %d, pico %.1f MiB, %.1f s" % (st, mb, s))
        return 0 if cuentas.get(503, 0) == 0 and cuentas.get("fallo", 0) == 0 and despues <= antes else 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
