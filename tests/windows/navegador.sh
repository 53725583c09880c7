#!/usr/bin/env bash
# The Windows window program under Wine, with its page's side played here on Linux (a browser
# cannot run under Wine): the program opens its address through Wine's browser launcher, which
# hands it to the browser the test prefix names, a stand-in that only notes it; it serves the
# page; it answers bridge calls that bring the secret and refuses those that do not; a second
# start with a file hands it to the first, whose page hears of it through its stream; closing
# the stream ends it.
#   navegador.sh QUILLORA.EXE
set -euo pipefail
programa=$1
: "${WINEPREFIX:?}"

falla() { echo "FALLO: $*" >&2; exit 1; }

source "$(dirname "$0")/arranca_pagina.sh"
[[ $dada != *"$clave"* ]] || falla "la clave va en lo que recibe el navegador: $dada"
for linea in /proc/[0-9]*/cmdline; do
  orden=$( { tr '\0' ' ' <"$linea"; } 2>/dev/null) || continue
  [[ $orden != *"$clave"* ]] || falla "la clave sale en la línea de órdenes de $linea"
done
# Wine keeps no access lists of Windows: it makes of one the file's mode, and the only other
# party it can express is everyone (the group's bits follow the umask there).
for f in "$(dirname "$inicio")" "$inicio"; do
  modo=$(stat -c %a "$f")
  [ $((8#$modo & 8#007)) -eq 0 ] || falla "los demás usuarios pueden abrir $f: $modo"
  [ "$(stat -c %u "$f")" = "$(id -u)" ] || falla "$f no es del usuario"
done

# One HTTP exchange over bash's own sockets: METODO CAMINO CUERPO [CABECERA...]; prints the
# status line, then the body.
pide() {
  local metodo=$1 camino=$2 cuerpo=$3
  shift 3
  exec 3<>"/dev/tcp/127.0.0.1/$puerto"
  {
    printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n' "$metodo" "$camino" "$puerto"
    for c in "$@"; do printf '%s\r\n' "$c"; done
    printf 'Content-Type: application/json\r\nContent-Length: %s\r\n\r\n%s' "${#cuerpo}" "$cuerpo"
  } >&3
  local respuesta
  respuesta=$(timeout 60 cat <&3 | tr -d '\r')
  exec 3<&-
  printf '%s\n' "${respuesta%%$'\n'*}"
  printf '%s\n' "${respuesta#*$'\n\n'}"
}

respuesta=$(pide GET / "")
[[ $respuesta == "HTTP/1.1 200 OK"* ]] || falla "GET / no sirve la página: $(head -1 <<<"$respuesta")"
grep -q '<title>Quillora</title>' <<<"$respuesta" || falla "GET / no es la página"

respuesta=$(pide POST /api/info_vocabulario "[]" "X-Quillora-Clave: $clave")
[[ $respuesta == "HTTP/1.1 200 OK"* ]] || falla "info_vocabulario: $(head -1 <<<"$respuesta")"
grep -q '"ok": true' <<<"$respuesta" || falla "info_vocabulario no va bien: $respuesta"
grep -q '"version_app": "1.2.0"' <<<"$respuesta" || falla "info_vocabulario sin la versión: $respuesta"

respuesta=$(pide POST /api/analizar "[\"$(win "$trabajo/Oferta 412.docx" | sed 's/\\/\\\\/g')\"]" "X-Quillora-Clave: $clave")
grep -q '"marca": "Brenvik"' <<<"$respuesta" || falla "analizar no lee el presupuesto: $respuesta"
[ -f "$trabajo/datos/Quillora/config.json" ] || falla "el programa no usa la carpeta de datos de la prueba"

otra=${clave%?}0
[ "$otra" != "$clave" ] || otra=${clave%?}1
for sin in "" "X-Quillora-Clave: $otra" "Origin: http://quillora.invalid"; do
  cabeceras=()
  [ -n "$sin" ] && cabeceras+=("$sin")
  [[ $sin == Origin* ]] && cabeceras+=("X-Quillora-Clave: $clave")
  respuesta=$(pide POST /api/guardar_ajustes '[{"nombre_corto": "I. Ntruso"}]' "${cabeceras[@]}")
  [[ $respuesta == "HTTP/1.1 403"* ]] || falla "sin la clave o de otro sitio («$sin») no se rechaza: $(head -1 <<<"$respuesta")"
done
! grep -rqs 'Ntruso' "$trabajo/datos" || falla "una llamada rechazada ha cambiado los ajustes"

# The page's stream, open while a second start brings a file.
exec 4<>"/dev/tcp/127.0.0.1/$puerto"
printf 'POST /_quillora/eventos HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nX-Quillora-Clave: %s\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]' \
  "$puerto" "$clave" >&4
arranca "$(win "$trabajo/Oferta 412.docx")" || falla "el segundo arranque no ha terminado bien"
aviso=
while IFS= read -r -t 30 linea <&4; do
  if [[ $linea == data:*alSoltar* ]]; then
    aviso=$linea
    break
  fi
done
[[ $aviso == *'Oferta 412.docx'* ]] || falla "la página no ha oído el archivo del segundo arranque: «$aviso»"
[ "$(wc -l < "$trabajo/direcciones")" -eq 1 ] || falla "el segundo arranque ha abierto otra página"

# Closing the page ends the program.
exec 4<&-
for _ in $(seq 600); do kill -0 "$primero" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$primero" 2>/dev/null || falla "el programa sigue vivo sin su página"
primero=
[ ! -e "$inicio" ] || falla "la página de inicio sigue ahí después de terminar el programa"
echo "bien: la página de inicio, la página, el puente, la clave y el segundo arranque bajo Wine"
