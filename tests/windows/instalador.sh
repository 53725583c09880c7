#!/usr/bin/env bash
# The Windows installer under Wine: a silent per-user installation, the installed command-line
# program cleaning the sample quote with the resources installed beside it, and the uninstaller
# removing what was installed while the user's data folder stays.
#   instalador.sh INSTALADOR EJEMPLO.docx
set -euo pipefail
instalador=$1
ejemplo=$2
: "${WINEPREFIX:?}"

falla() { echo "FALLO: $*" >&2; exit 1; }
unix() { winepath -u "$1" 2>/dev/null; }
variable() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }

appdata_win=$(variable APPDATA)
localappdata=$(unix "$(variable LOCALAPPDATA)")
appdata=$(unix "$appdata_win")
destino=$localappdata/Programs/Quillora
acceso=$appdata/Microsoft/Windows/Start\ Menu/Programs/Quillora.lnk
clave='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillora'
verbo='HKCU\Software\Classes\SystemFileAssociations\.docx\shell\Quillora'
[ -n "$localappdata" ] && [ -n "$appdata" ] || falla "Wine no da LOCALAPPDATA ni APPDATA"

# What a run cut short left behind.
rm -rf "$destino"
wine reg delete "$clave" /f >/dev/null 2>&1 || true
wine reg delete "$verbo" /f >/dev/null 2>&1 || true

wine "$instalador" /S
for f in bin/quillora.exe bin/quillora-cli.exe share/quillora/web/index.html share/quillora/recursos/vocabulario.txt Desinstalar.exe; do
  [ -f "$destino/$f" ] || falla "falta $f en $destino"
done
[ ! -e "$destino/bin/quillora-firmar.exe" ] || falla "la herramienta del proveedor no se instala"
[ -f "$acceso" ] || falla "no hay entrada en el menú Inicio ($acceso)"
# Each answer read whole: a reader that leaves at the first match fails its writer (SIGPIPE),
# and so the pipeline, under pipefail.
consulta() { wine reg query "$@" 2>/dev/null | tr -d '\r' || true; }
[[ $(consulta "$clave" /v DisplayName) == *Quillora* ]] ||
  falla "no hay entrada en la lista de programas instalados ($clave)"
desinstalar=$(consulta "$clave" /v UninstallString)
[[ ${desinstalar,,} == *desinstalar.exe* ]] ||
  falla "la entrada de la lista de programas no lleva al desinstalador"
# Explorer's verb on .docx files, for this user: "Limpiar con Quillora" starts the window
# program with the file.
[[ $(consulta "$verbo" /ve) == *'Limpiar con Quillora'* ]] ||
  falla "no está el verbo «Limpiar con Quillora» del Explorador ($verbo)"
orden=$(consulta "$verbo\command" /ve)
[[ ${orden,,} == *'\bin\quillora.exe" "%1"'* ]] || falla "el verbo no abre el archivo con quillora.exe: $orden"

# The installed program, far from the build tree, with the sample quote.
trabajo=$(mktemp -d)
trap 'rm -rf "$trabajo"' EXIT
cp "$ejemplo" "$trabajo/Oferta 412.docx"
cli=$destino/bin/quillora-cli.exe
info=$(wine "$cli" api info_vocabulario 2>/dev/null | tr -d '\r')
palabras=$(echo "$info" | sed -n 's/.*"palabras": *\([0-9]*\).*/\1/p')
[ "${palabras:-0}" -gt 100000 ] || falla "el vocabulario de fábrica instalado no se carga: $info"
salida=$(wine "$cli" limpiar "$(winepath -w "$trabajo/Oferta 412.docx" 2>/dev/null)" 2>&1 | tr -d '\r') ||
  falla "quillora-cli.exe limpiar: $salida"
echo "$salida"
[[ $salida == *'palabras separadas'* ]] || falla "no separó las palabras pegadas"
[ -f "$trabajo/Oferta 412 - LIMPIO.docx" ] || falla "no escribió la copia limpia"
[ -f "$appdata/Quillora/config.json" ] || falla "no creó la carpeta de datos del usuario"

# The uninstaller copies itself elsewhere and returns at once: wait for the folder to go.
wine "$destino/Desinstalar.exe" /S
for _ in $(seq 1 120); do
  [ -e "$destino" ] || break
  sleep 0.5
done
[ ! -e "$destino" ] || { find "$destino" >&2; falla "el desinstalador dejó $destino"; }
[ ! -e "$acceso" ] || falla "el desinstalador dejó la entrada del menú Inicio"
if wine reg query "$clave" >/dev/null 2>&1; then falla "el desinstalador dejó $clave"; fi
if wine reg query "$verbo" >/dev/null 2>&1; then falla "el desinstalador dejó el verbo del Explorador"; fi
[ -f "$appdata/Quillora/config.json" ] || falla "el desinstalador tocó la carpeta de datos del usuario"
echo "Instalador: instalación silenciosa, limpieza con el programa instalado y desinstalación correctas."
