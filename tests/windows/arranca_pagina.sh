# Sourced by the scripts that drive the Windows window program under Wine: starts it with a
# data folder of its own and a stand-in browser that only notes the address it is given, and
# leaves in trabajo, primero, dada, inicio, puerto and clave the work folder, the starting
# shell's process, what the browser was handed, the start page's file, the page's port and its
# secret. Needs programa, WINEPREFIX and falla.
trabajo=$(mktemp -d)
primero=
trap '[ -n "$primero" ] && kill "$primero" 2>/dev/null; rm -rf "$trabajo"' EXIT
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/direcciones"\n' "$trabajo" > "$trabajo/navegador"
chmod +x "$trabajo/navegador"

# Wine's browser launcher runs the first program of its list that it finds, xdg-open unless
# told otherwise, and xdg-open goes where the machine's desktop, MIME database and mailcap lead
# (some hand a browser the file:// address, some the plain path). The prefix's list names the
# stand-in instead, so nothing of the machine's decides: one program for every test that uses
# the prefix, which hands the address to the stand-in that the environment names.
anota=$WINEPREFIX/quillora-navegador-de-prueba
# Without the variable (another program run in the prefix) it leaves the address to xdg-open, as
# Wine would.
printf '#!/bin/sh\n[ -n "$QUILLORA_NAVEGADOR_PRUEBA" ] && exec "$QUILLORA_NAVEGADOR_PRUEBA" "$@"\nexec xdg-open "$@"\n' \
  > "$anota.$$"
chmod +x "$anota.$$"
mv -f "$anota.$$" "$anota"  # in one step: another test may be running it
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$anota" /f >/dev/null 2>&1 ||
  falla "no se pudo poner el navegador de la prueba en el prefijo de Wine"
mkdir -p "$trabajo/datos" "$trabajo/config"
printf '[Default Applications]\nx-scheme-handler/http=navegador-falso.desktop\ntext/html=navegador-falso.desktop\n' \
  > "$trabajo/config/mimeapps.list"
mkdir -p "$trabajo/aplicaciones/applications"
printf '[Desktop Entry]\nType=Application\nName=N\nExec=%s %%u\nMimeType=x-scheme-handler/http;text/html;\n' "$trabajo/navegador" \
  > "$trabajo/aplicaciones/applications/navegador-falso.desktop"
cp "$(dirname "$0")/../../ejemplos/Oferta 412.docx" "$trabajo/Oferta 412.docx"

# A data folder of its own (Wine sets APPDATA itself, so a batch file sets it for the
# program), no desktop of the machine's, and xdg-open led to the stand-in either way it looks.
win() { echo "Z:${1//\//\\}"; }
printf '@set APPDATA=%s\r\n@"%s" %%*\r\n' "$(win "$trabajo/datos")" "$(win "$programa")" > "$trabajo/arranca.bat"
arranca() {
  env QUILLORA_NAVEGADOR_PRUEBA="$trabajo/navegador" \
    BROWSER="$trabajo/navegador" XDG_CONFIG_HOME="$trabajo/config" XDG_DATA_HOME="$trabajo/aplicaciones" \
    XDG_CURRENT_DESKTOP= DESKTOP_SESSION= KDE_FULL_SESSION= GNOME_DESKTOP_SESSION_ID= \
    wine cmd /c "$(win "$trabajo/arranca.bat")" "$@" 2>/dev/null
}

arranca &
primero=$!
for _ in $(seq 600); do [ -s "$trabajo/direcciones" ] && break; sleep 0.1; done
[ -s "$trabajo/direcciones" ] || falla "el programa no ha abierto el navegador"
# The browser gets a start page, which sends it on to the page's address and its secret: as a
# file:// address or as a plain path, both of which a browser takes.
IFS= read -r dada <"$trabajo/direcciones"
case $dada in
  file://*)
    inicio=${dada#file://}
    inicio=${inicio#localhost}
    inicio=$(printf '%b' "${inicio//%/\\x}")
    ;;
  /*) inicio=$dada ;;
  *) falla "el navegador no recibe una página de inicio: $dada" ;;
esac
[[ $inicio == */quillora.html ]] || falla "el navegador no recibe una página de inicio: $dada"
[ -f "$inicio" ] || falla "no encuentro la página de inicio: $inicio"
direccion=$(grep -o 'location\.replace("[^"]*")' "$inicio" | sed 's/^location\.replace("//; s/")$//')
[[ $direccion =~ ^http://127\.0\.0\.1:([0-9]+)/#([0-9a-f]{64})$ ]] || falla "dirección rara: $direccion"
puerto=${BASH_REMATCH[1]}
clave=${BASH_REMATCH[2]}
