#!/usr/bin/env bash
# The page's server of the Windows window program under Wine against hostile clients on Linux
# (tests/hostiles_http.py): slow and idle sockets, bodies and heads meant to eat memory,
# framing and names, and 500 calls of the page at once. Its memory is that of the Linux
# process that runs the program.
#   hostiles.sh QUILLORA.EXE
set -euo pipefail
programa=$1
: "${WINEPREFIX:?}"

falla() { echo "FALLO: $*" >&2; exit 1; }

source "$(dirname "$0")/arranca_pagina.sh"

pid=
for d in /proc/[0-9]*; do
  { mapfile -d '' -t argumentos <"$d/cmdline"; } 2>/dev/null || continue
  orden=${argumentos[0]:-}
  [[ ${orden,,} == *quillora.exe ]] || continue
  grep -qzF "$trabajo" "$d/environ" 2>/dev/null || continue
  pid=${d#/proc/}
done
[ -n "$pid" ] || falla "no encuentro el proceso del programa"
# On a failure the program goes too, instead of waiting minutes for a page.
trap '[ -n "$primero" ] && kill "$primero" "$pid" 2>/dev/null; rm -rf "$trabajo"' EXIT

# Wine takes a thousand new connections in slowly (seconds): the first request after them may
# wait for that. Its sockets are slow on a busy machine (alone, the worst legitimate answer
# beside 200 trickling sockets took 0.4 s): 3 s for the others.
python3 "$(dirname "$0")/../hostiles_http.py" pagina --puerto "$puerto" --pid "$pid" --clave "$clave" \
  --primera-tras-ociosos 10 --plazo 3 ||
  falla "el servidor de la página no aguanta a los clientes hostiles bajo Wine"
# A page that comes and goes: the program ends a few seconds after, instead of waiting minutes
# for a first visit.
exec 4<>"/dev/tcp/127.0.0.1/$puerto"
printf 'POST /_quillora/eventos HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nX-Quillora-Clave: %s\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]' \
  "$puerto" "$clave" >&4
IFS= read -r -t 30 linea <&4 || true
exec 4<&-
for _ in $(seq 600); do kill -0 "$primero" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$primero" 2>/dev/null || falla "el programa sigue vivo sin su página"
primero=
echo "bien: el servidor de la página aguanta a los clientes hostiles bajo Wine"
