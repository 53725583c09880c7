// "Ver cómo queda": the cleaned copy's pages, drawn from its PDF with pdf.js (shipped in
// pdfjs/ beside the page; nothing is fetched from outside). The cover is shown large, the other
// pages as thumbnails that open large. Uses the page's own helpers of app.js ($, llama, mensaje).
'use strict';

const vista = {
  salida: null,    // the cleaned copy
  pdf: null,       // its PDF beside it, when one was saved
  documento: null, // the PDF as pdf.js opened it
  pedido: 0,       // grows with every cleaning: an answer for an older one is dropped
  cargando: false,
  desde: null,     // the thumbnail that opened the large page
};

const ANCHO_MINIATURA = 110;

// After every cleaning (called by app.js): the result's PDF line, the panels closed, the
// "Guardar también en PDF" choice remembered, and the amounts checked at once.
function revisa(r, ruta, pdfPedido) {
  vista.salida = r.salida;
  vista.pdf = r.pdf || null;
  vista.documento = null;
  vista.pedido++;
  const linea = $('res-pdf');
  linea.textContent = vista.pdf ? 'Y su PDF: ' + vista.pdf.split(/[\\/]/).pop() : '';
  muestra(linea, !!vista.pdf);
  muestra($('abrir-pdf'), !!vista.pdf);
  for (const id of ['vista', 'cambios']) abrePanel(id, false);
  $('vista-paginas').replaceChildren();
  delete $('vista-paginas').dataset.paginas;
  recuerdaPdf(pdfPedido);
  if (typeof revisaCambios === 'function') revisaCambios(r.salida, ruta, vista.pedido);
  if (r.pdf_pendiente) esperaPdf(r.salida, vista.pedido);
}

// The PDF beside the copy is made after the answer: its line (or why there is none) comes when
// it is there.
async function esperaPdf(salida, pedido) {
  const linea = $('res-pdf');
  linea.textContent = 'Haciendo su PDF…';
  muestra(linea, true);
  const r = await llama('pdf', salida);
  if (pedido !== vista.pedido) return;
  vista.pdf = r.ok ? r.pdf : null;
  linea.textContent = vista.pdf ? 'Y su PDF: ' + vista.pdf.split(/[\\/]/).pop() : '';
  muestra(linea, !!vista.pdf);
  muestra($('abrir-pdf'), !!vista.pdf);
  const aviso = r.ok ? r.aviso : r.error;
  if (aviso) {
    const ul = $('res-avisos');
    const li = document.createElement('li');
    li.className = 'mensaje atencion';
    li.textContent = aviso;
    ul.append(li);
    muestra(ul, true);
  }
}

// The option stays as the user last left it, as a setting of config.json.
async function recuerdaPdf(valor) {
  const a = await llama('leer_ajustes');
  if (!a.ok || !!a.ajustes.guardar_pdf === valor) return;
  a.ajustes.guardar_pdf = valor;
  await llama('guardar_ajustes', a.ajustes);
}

function abrePanel(id, abierto) {
  muestra($(id), abierto);
  if (id === 'vista') document.body.classList.toggle('vista-abierta', abierto);
  $('ver-' + id).setAttribute('aria-expanded', abierto ? 'true' : 'false');
}

function estadoVista(texto, tipo) {
  mensaje($('vista-estado'), texto, tipo);
  $('vista').setAttribute('aria-busy', tipo === 'info' ? 'true' : 'false');
}

function bytesDe(base64) {
  const binario = atob(base64);
  const bytes = new Uint8Array(binario.length);
  for (let i = 0; i < binario.length; i++) bytes[i] = binario.charCodeAt(i);
  return bytes;
}

let pdfjs = null;
async function cargaPdfjs() {
  if (!pdfjs) {
    pdfjs = await import('./pdfjs/pdf.min.mjs');
    pdfjs.GlobalWorkerOptions.workerSrc = new URL('pdfjs/pdf.worker.min.mjs', document.baseURI).href;
  }
  return pdfjs;
}

// One page drawn `ancho` CSS pixels wide, sharp on the screen's own pixels.
async function dibuja(numero, ancho) {
  const pagina = await vista.documento.getPage(numero);
  const base = pagina.getViewport({ scale: 1 });
  const escala = ancho / base.width;
  const densidad = window.devicePixelRatio || 1;
  const vp = pagina.getViewport({ scale: escala * densidad });
  const lienzo = document.createElement('canvas');
  lienzo.width = Math.floor(vp.width);
  lienzo.height = Math.floor(vp.height);
  lienzo.style.width = Math.floor(base.width * escala) + 'px';
  lienzo.style.height = Math.floor(base.height * escala) + 'px';
  lienzo.className = 'pagina-pdf';
  lienzo.dataset.pagina = String(numero);
  await pagina.render({ canvas: lienzo, viewport: vp }).promise;
  return lienzo;
}

async function abreVista() {
  if ($('ver-vista').getAttribute('aria-expanded') === 'true') {
    abrePanel('vista', false);
    return;
  }
  abrePanel('vista', true);
  if (vista.documento || vista.cargando) return;
  const pedido = vista.pedido;
  vista.cargando = true;
  $('ver-vista').classList.add('ocupado');
  try {
    await muestraPaginas(pedido);
  } finally {
    vista.cargando = false;
    $('ver-vista').classList.remove('ocupado');
  }
}

async function muestraPaginas(pedido) {
  estadoVista(vista.pdf ? 'Dibujando las páginas del PDF…' : 'Preparando las páginas: Word o LibreOffice está haciendo el PDF…', 'info');
  let lib;
  try {
    lib = await cargaPdfjs();
  } catch (e) {
    estadoVista('No hay vista previa: a esta instalación le faltan los archivos de pdf.js. Todo lo demás funciona.', 'atencion');
    return;
  }
  const r = await llama('vista', vista.salida, vista.pdf);
  if (pedido !== vista.pedido) return;
  if (!r.ok) {
    estadoVista(r.error + ' Sin la vista previa, todo lo demás funciona: puedes ver los cambios y abrir la copia.', 'atencion');
    return;
  }
  try {
    // A saved PDF comes from its file by the browser's own road (named in `pdf`); one made now,
    // or any in the program's own window, inside the answer.
    const datos = r.pdf && typeof window.quilloraPdf === 'function' ? await window.quilloraPdf(r.pdf) : bytesDe(r.datos);
    if (pedido !== vista.pedido) return;
    vista.documento = await lib.getDocument({ data: datos, isEvalSupported: false }).promise;
    const total = vista.documento.numPages;
    const caja = $('vista-paginas');
    const portada = await dibuja(1, anchoPortada(caja, await vista.documento.getPage(1)));
    portada.setAttribute('role', 'img');
    portada.setAttribute('aria-label', 'Página 1 de ' + total + ': la portada');
    const miniaturas = document.createElement('div');
    miniaturas.className = 'miniaturas';
    caja.replaceChildren(portada, miniaturas);
    for (let n = 2; n <= total; n++) {
      if (pedido !== vista.pedido) return;
      const boton = document.createElement('button');
      boton.type = 'button';
      boton.className = 'miniatura';
      boton.setAttribute('aria-label', 'Página ' + n + ' de ' + total + ': verla en grande');
      const pie = document.createElement('span');
      pie.textContent = String(n);
      boton.append(await dibuja(n, ANCHO_MINIATURA), pie);
      boton.addEventListener('click', () => abreGrande(n, boton));
      miniaturas.append(boton);
    }
    caja.dataset.paginas = String(total);
    estadoVista(total === 1 ? '1 página.' : total + ' páginas. Pulsa una miniatura para verla en grande.', 'hecho');
  } catch (e) {
    estadoVista('No he podido dibujar el PDF (' + ((e && e.message) || e) + ').', 'error');
  }
}

// The cover as wide as the column lets it be; on a wide screen (where the thumbnails go beside
// it) no taller than the scrolling area, so it is seen whole.
function anchoPortada(caja, pagina) {
  const base = pagina.getViewport({ scale: 1 });
  const disponible = caja.clientWidth || 480;
  if (window.innerWidth < 1000) return Math.min(560, Math.max(240, disponible));
  // Below the panel's title and its line of state, with a margin.
  const alto = $('contenido').clientHeight - 120;
  return Math.max(240, Math.min(disponible - 2 * (ANCHO_MINIATURA + 20), Math.floor(alto * base.width / base.height)));
}

async function abreGrande(numero, desde) {
  const dialogo = $('vista-grande');
  vista.desde = desde;
  $('vista-grande-titulo').textContent = 'Página ' + numero + ' de ' + vista.documento.numPages;
  $('vista-grande-pagina').replaceChildren();
  dialogo.showModal();
  $('vista-grande-cerrar').focus();
  const ancho = Math.min(900, Math.max(240, window.innerWidth - 80));
  const lienzo = await dibuja(numero, ancho);
  lienzo.setAttribute('role', 'img');
  lienzo.setAttribute('aria-label', 'Página ' + numero);
  $('vista-grande-pagina').replaceChildren(lienzo);
}

function preparaVista() {
  $('ver-vista').addEventListener('click', abreVista);
  $('abrir-pdf').addEventListener('click', async () => {
    mensaje($('mensaje-resultado'), '');
    const r = await llama('abrir', vista.pdf);
    if (!r.ok) mensaje($('mensaje-resultado'), r.error, 'error');
  });
  const dialogo = $('vista-grande');
  $('vista-grande-cerrar').addEventListener('click', () => dialogo.close());
  // Esc closes it (the dialog's own), and the focus goes back where it came from.
  dialogo.addEventListener('close', () => {
    $('vista-grande-pagina').replaceChildren();
    if (vista.desde) vista.desde.focus();
  });
  dialogo.addEventListener('click', (e) => { if (e.target === dialogo) dialogo.close(); });
}

preparaVista();
