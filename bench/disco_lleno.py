#!/usr/bin/env python3
"""A full disk at every step of a cleaning: quillora-cli on a small file system of its own.

    sudo bench/disco_lleno.py [build/quillora-cli]

Mounts a 16 MiB tmpfs (needs root), puts there the sample quote, a photo, the data folder
and the temporary folder, and fills it so that the free room grows from nothing to what a
cleaning with photo and used machine needs, 4 KiB at a time. Each run goes through
`quillora-cli api limpiar` and then `guardar_ajustes`; the script prints how often each
answer came and checks after every run that the input is untouched and that no copy, whole
or broken, no working folder and no temporary file stayed unless the run succeeded.
"""
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile

RAIZ = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLI = sys.argv[1] if len(sys.argv) > 1 else os.path.join(RAIZ, "build", "quillora-cli")
EJEMPLO = os.path.join(RAIZ, "ejemplos", "Oferta 412.docx")
PASO = 4096


def libre(ruta):
    s = os.statvfs(ruta)
    return s.f_bavail * s.f_frsize


def main():
    punto = tempfile.mkdtemp(prefix="quillora-lleno-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", punto], check=True)
    try:
        entrada = os.path.join(punto, "Oferta 412.docx")
        shutil.copy(EJEMPLO, entrada)
        original = open(entrada, "rb").read()
        foto = os.path.join(punto, "foto.png")
        # the cover photo: the logo of the sample quote is a real PNG
        import zipfile
        with zipfile.ZipFile(EJEMPLO) as z:
            open(foto, "wb").write(z.read("word/media/image1.png"))
        datos = os.path.join(punto, "datos")
        tmp = os.path.join(punto, "tmp")
        os.makedirs(tmp)
        env = dict(os.environ, XDG_CONFIG_HOME=datos, TMPDIR=tmp)
        env.pop("APPDATA", None)
        subprocess.run([CLI, "api", "leer_ajustes"], env=env, stdout=subprocess.DEVNULL, check=True)
        relleno = os.path.join(punto, "relleno")
        fijos = set(os.listdir(punto))
        respuestas = collections.Counter()
        faltas = []
        opciones = json.dumps({"foto": foto, "usado": {"maquina": "Tractor de 85 CV", "importe": "12.000,00"}})
        sobra = 0
        while True:
            base = libre(punto) + (os.path.getsize(relleno) if os.path.exists(relleno) else 0)
            with open(relleno, "wb") as f:
                f.truncate(0)
                f.write(b"\0" * max(0, base - sobra))
            r = subprocess.run([CLI, "api", "limpiar", json.dumps(entrada), opciones], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            j = json.loads(r.stdout)
            clave = "ok" if j["ok"] else j["error"]
            if j["ok"]:
                clave += " con avisos: " + " | ".join(j["avisos"]) if j["avisos"] else " sin avisos"
            respuestas[clave] += 1
            a = subprocess.run([CLI, "api", "guardar_ajustes", json.dumps({"logo_cm": 3.5})], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            ja = json.loads(a.stdout)
            respuestas["ajustes: " + ("ok" if ja["ok"] else ja["error"])] += 1
            if open(entrada, "rb").read() != original:
                faltas.append("la entrada cambió con %d bytes libres" % sobra)
            for n in set(os.listdir(punto)) - fijos - {"relleno"}:
                ruta = os.path.join(punto, n)
                if j["ok"] and n == os.path.basename(j["salida"]):
                    os.remove(ruta)
                else:
                    faltas.append("quedó %s con %d bytes libres" % (n, sobra))
                    shutil.rmtree(ruta) if os.path.isdir(ruta) else os.remove(ruta)
            for n in os.listdir(tmp):  # the runs' working folders included
                faltas.append("quedó el temporal %s con %d bytes libres" % (n, sobra))
                ruta = os.path.join(tmp, n)
                shutil.rmtree(ruta) if os.path.isdir(ruta) else os.remove(ruta)
            for n in os.listdir(os.path.join(datos, "Quillora")):
                if n.endswith(".tmp"):
                    faltas.append("quedó %s con %d bytes libres" % (n, sobra))
                    os.remove(os.path.join(datos, "Quillora", n))
            if j["ok"] and not j["avisos"] and ja["ok"]:
                break
            sobra += PASO
        print("Libre de 0 a %d KiB, de 4 en 4; respuestas:" % (sobra // 1024))
        for clave, n in respuestas.most_common():
            print("%5d  %s" % (n, clave))
        print("Faltas: %d" % len(faltas))
        for f in faltas[:20]:
            print("  " + f)
    finally:
        subprocess.run(["umount", punto])
        os.rmdir(punto)


if __name__ == "__main__":
    main()
