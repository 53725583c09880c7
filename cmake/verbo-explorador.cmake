# Explorer's verb "Limpiar con Quillora" on .docx files, for the user who installs: the
# Windows installer (CPack's NSIS generator) writes it under HKCU\Software\Classes and takes it
# away on uninstall. SystemFileAssociations\.docx holds it whatever program owns .docx.
# Included after the installer's own settings, before include(CPack); it adds to them.
set(_clave "Software\\\\Classes\\\\SystemFileAssociations\\\\.docx\\\\shell\\\\Quillora")
set(_programa "$INSTDIR\\\\bin\\\\quillora.exe")
string(APPEND CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  WriteRegStr HKCU '${_clave}' '' 'Limpiar con Quillora'
  WriteRegStr HKCU '${_clave}' 'Icon' '${_programa}'
  WriteRegStr HKCU '${_clave}\\\\command' '' '\\\"${_programa}\\\" \\\"%1\\\"'
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
")
string(APPEND CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  DeleteRegKey HKCU '${_clave}'
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
")
unset(_clave)
unset(_programa)
