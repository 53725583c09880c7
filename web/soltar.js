// A quote dropped on the page in a browser. A browser never tells a page where a dropped file
// is: the page reads the file and hands its name, size, time and bytes to the program, which
// looks for the original on disk and answers through alSoltar as after any drop. In the
// program's own window the program takes drops itself and this does nothing.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const NO_LLEGA = 'No he podido leer el archivo que has soltado. Prueba a soltarlo otra vez.';

  function esPresupuesto(nombre) {
    return /\.docx$/i.test(nombre) && !nombre.startsWith('~$');
  }

  async function suelta(e) {
    if (typeof window.quilloraSoltado !== 'function') return;
    // While a cleaning runs, or a dialog is open, nothing else comes in: the page says so, and
    // nothing is sent. With the program gone, the zone itself says why nothing happens.
    if (estado.cerrado) return;
    if (estado.ocupado) {
      window.alSoltar(null, 'Espera a que termine la limpieza que está en marcha.');
      return;
    }
    if (estado.dialogo) {
      window.alSoltar(null, window.DIALOGO_ABIERTO);
      window.quillora.traer_dialogo();
      return;
    }
    const fichero = e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0];
    if (!fichero) {
      window.alSoltar(null, 'No he podido leer la ruta del archivo. Prueba a soltarlo otra vez.');
      return;
    }
    // Only a quote's bytes travel: anything else is refused by its name alone. The file goes
    // as it is read from disk, never whole in the page's memory; a program busy with two
    // other drops says so, and the bridge tries again.
    const cuerpo = esPresupuesto(fichero.name) ? fichero : new Blob([]);
    if (cuerpo === fichero) avisa('Buscando el original de «' + fichero.name + '»…');
    try {
      await window.quilloraSoltado({ nombre: fichero.name, tamano: cuerpo.size, modificado: fichero.lastModified || 0 }, cuerpo);
    } catch (err) {
      window.alSoltar(null, window.textoDeFallo ? window.textoDeFallo(err) : NO_LLEGA);
    }
  }

  function avisa(texto) {
    const m = $('mensaje-soltar');
    if (document.body.dataset.paso !== 'soltar' || !m) return;
    m.className = 'mensaje info';
    m.textContent = texto;
    m.hidden = false;
  }

  // A folder as a person knows it: its name ("Descargas"), not its full path. The usual folders
  // of a system in English go by their Spanish names; two of one name say where they are.
  const CARPETAS = { Desktop: 'Escritorio', Downloads: 'Descargas', Documents: 'Documentos' };
  function nombresDeCarpetas(rutas) {
    const partes = rutas.map((r) => r.split(/[\\/]/).filter(Boolean).slice(0, -1));
    const nombre = (p, n) => p.slice(-n).map((c) => CARPETAS[c] || c).join(' › ') || '/';
    return partes.map((p) => {
      for (let n = 1; n < p.length; n++) {
        const mio = nombre(p, n);
        if (partes.filter((q) => nombre(q, n) === mio).length === 1) return mio;
      }
      return nombre(p, p.length);
    });
  }

  // The same quote in several folders, none of them open in a window: the user says where the
  // cleaned copy goes.
  function eligeOriginal(rutas) {
    document.body.classList.remove('arrastrando');
    if (estado.cerrado) return;
    pantalla('principal');
    paso('soltar');
    const caja = $('originales');
    const ul = $('originales-lista');
    const nombres = nombresDeCarpetas(rutas);
    ul.replaceChildren(...rutas.map((ruta, i) => {
      const li = document.createElement('li');
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'boton original';
      b.textContent = nombres[i];
      b.title = ruta;
      b.addEventListener('click', () => {
        caja.hidden = true;
        window.alSoltar(ruta, null);
      });
      li.append(b);
      return li;
    }));
    const m = $('mensaje-soltar');
    if (m) m.hidden = true;
    caja.hidden = false;
    caja.scrollIntoView({ block: 'nearest' });
    ul.querySelector('button').focus();
  }
  window.eligeOriginal = eligeOriginal;

  document.addEventListener('drop', (e) => { suelta(e); });
})();
