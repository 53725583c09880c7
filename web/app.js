// The page of the Quillora window. Everything it does goes through the program's bridge,
// window.quillora.<metodo>(...), whose calls answer {ok: true, ...} or {ok: false, error}.
'use strict';

const $ = (id) => document.getElementById(id);

const estado = {
  ruta: null,          // the quote being worked on
  foto: null,          // {ruta, nombre, miniatura}
  salida: null,        // the cleaned copy
  ocupado: false,      // a cleaning is running
  pareceOcupado: false, // and the page shows it
  avisoOcupado: 0,     // the timer that will show it
  cerrado: false,      // the program has ended
  dialogo: null,       // the kind of native dialog open now
  primeraLlamada: false,
  primeraRespuesta: false,
};

// ---------------------------------------------------------------- bridge

// The first call and the first answer are marked on the page's timeline: how soon the window
// is usable is the first thing anyone notices.
async function llama(metodo, ...argumentos) {
  if (!estado.primeraLlamada) {
    estado.primeraLlamada = true;
    performance.mark('primera-llamada');
  }
  let r;
  try {
    if (!window.quillora || typeof window.quillora[metodo] !== 'function')
      throw new Error('esta página solo funciona dentro de la ventana de Quillora');
    r = await window.quillora[metodo](...argumentos);
  } catch (e) {
    r = { ok: false, error: textoDeFallo(e) };
  }
  if (!estado.primeraRespuesta) {
    estado.primeraRespuesta = true;
    performance.mark('primera-respuesta');
  }
  if (!r || typeof r !== 'object') r = { ok: false, error: 'El programa ha dado una respuesta que no entiendo.' };
  return r;
}

// A call that cannot reach the program at all (the browser's fetch fails: nothing listens any
// more) means the program has ended; the page cannot bring it back, so it says how to.
function textoDeFallo(e) {
  if (e instanceof TypeError || estado.cerrado) {
    programaCerrado();
    return CERRADO + ' ' + comoAbrir();
  }
  const texto = (e && e.message) || String(e);
  return 'No he podido hablar con el programa: ' + (texto.endsWith('.') ? texto : texto + '.');
}
window.textoDeFallo = textoDeFallo;

const CERRADO = 'Quillora se ha cerrado.';

function comoAbrir() {
  return /Windows/.test(navigator.userAgent)
    ? 'Para seguir, ábrelo otra vez desde el menú Inicio (o con «Limpiar con Quillora» en la carpeta del presupuesto) y cierra esta página.'
    : 'Para seguir, ábrelo otra vez desde el menú de aplicaciones (o con «Abrir con Quillora» en la carpeta del presupuesto) y cierra esta página.';
}

// Every screen says so, and nothing can be pressed that would only fail again.
function programaCerrado() {
  if (estado.cerrado) return;
  estado.cerrado = true;
  $('cerrado-como').textContent = comoAbrir();
  muestra($('cerrado'), true);
  muestra($('dialogo'), false);
  // Nothing dropped here would reach anybody now: the zone says so, and looks it.
  $('zona').setAttribute('aria-disabled', 'true');
  $('zona-titulo').textContent = 'Quillora se ha cerrado';
  $('zona-texto').textContent = 'Aquí ya no se puede soltar nada: ' + comoAbrir().replace(/^Para seguir, á/, 'á');
  document.body.classList.add('cerrado');
  for (const c of document.querySelectorAll('button, input, select, textarea, fieldset')) c.disabled = true;
  // Nothing in it can take the focus now: the page itself can, to be read and scrolled.
  $('contenido').tabIndex = 0;
}

// Called by the bridge of a browser's page when the program no longer answers at all.
window.alCerrarse = programaCerrado;

// ---------------------------------------------------------------- native dialogs

// What the user is to do in the dialog that has opened. A dialog of a program in the background
// may open behind the browser: the page says where to look, and can bring it forward.
const DIALOGOS = {
  destino: 'Elige dónde guardar la copia en la ventana que se ha abierto',
  presupuesto: 'Elige el presupuesto en la ventana que se ha abierto',
  foto: 'Elige la foto en la ventana que se ha abierto',
  carpeta: 'Elige la carpeta en la ventana que se ha abierto',
  archivo: 'Elige el archivo en la ventana que se ha abierto',
};
const DIALOGO_ABIERTO = 'Tienes abierta una ventana para elegir un archivo: termina con ella antes de soltar otro presupuesto.';

// Called by the program when one of its dialogs opens (its kind) and when it closes (null).
function alDialogo(tipo) {
  estado.dialogo = tipo || null;
  const caja = $('dialogo');
  if (!tipo || estado.cerrado) {
    caja.hidden = true;
    return;
  }
  $('dialogo-texto').textContent = DIALOGOS[tipo] || DIALOGOS.archivo;
  caja.hidden = false;
  // The search for the original is over: what the user waits for now is the dialog.
  const m = $('mensaje-soltar');
  if (m.classList.contains('info')) mensaje(m, '');
}
window.alDialogo = alDialogo;
window.DIALOGO_ABIERTO = DIALOGO_ABIERTO;

// ---------------------------------------------------------------- small helpers

function muestra(elemento, visible) { elemento.hidden = !visible; }

function mensaje(elemento, texto, tipo) {
  elemento.className = 'mensaje' + (tipo ? ' ' + tipo : '');
  elemento.textContent = texto || '';
  elemento.hidden = !texto;
  // The answer to what the user just did must be in sight, however small the window.
  if (texto && elemento.getClientRects().length) elemento.scrollIntoView({ block: 'nearest' });
}

// Scrolls `elemento` into sight and, when a bar that stays at the bottom of the scrolling area
// covers it, on until it sits above the bar.
function despeja(elemento) {
  const main = $('contenido');
  if (!main.contains(elemento)) return;
  elemento.scrollIntoView({ block: 'nearest' });
  const r = elemento.getBoundingClientRect();
  const m = main.getBoundingClientRect();
  let tapa = 0;
  for (const b of main.querySelectorAll('.acciones.fija')) {
    if (b.contains(elemento) || !b.getClientRects().length) continue;
    const q = b.getBoundingClientRect();
    const arriba = Math.max(q.top, m.top);
    if (Math.min(q.bottom, m.bottom) > arriba && r.bottom > arriba && r.top < q.bottom) tapa = Math.max(tapa, r.bottom - arriba + 8);
  }
  if (tapa > 0) main.scrollTop += Math.min(tapa, Math.max(0, r.top - m.top - 8));
}

function numero(n) {
  return typeof n === 'number' ? n.toLocaleString('es-ES') : String(n ?? '');
}

function ocupa(boton, si) {
  boton.disabled = si || estado.cerrado;
  boton.classList.toggle('ocupado', si);
  boton.setAttribute('aria-busy', si ? 'true' : 'false');
}

function lista(ul, textos) {
  ul.replaceChildren(...textos.map((t) => {
    const li = document.createElement('li');
    li.textContent = t;
    return li;
  }));
}

// ---------------------------------------------------------------- screens

function pantalla(nombre) {
  const ajustes = nombre === 'ajustes';
  muestra($('vista-principal'), !ajustes);
  muestra($('vista-ajustes'), ajustes);
  muestra($('ir-ajustes'), !ajustes);
  muestra($('volver'), ajustes);
  document.body.dataset.pantalla = nombre;
}

function paso(nombre) {
  muestra($('paso-soltar'), nombre === 'soltar');
  muestra($('paso-opciones'), nombre === 'opciones');
  muestra($('paso-resultado'), nombre === 'resultado');
  document.body.dataset.paso = nombre;
  $('contenido').scrollTop = 0;
}

// ---------------------------------------------------------------- a quote comes in

// Called by the program after every drop on the window: exactly one of the two is not null.
function alSoltar(ruta, error) {
  document.body.classList.remove('arrastrando');
  if (estado.ocupado) {
    mensaje($('mensaje-limpiar'), 'Espera a que termine la limpieza que está en marcha.', 'atencion');
    return;
  }
  if (estado.cerrado) return;
  pantalla('principal');
  $('originales').hidden = true;
  if (error) {
    // A quote already loaded stays: the refusal is shown where the user is.
    const donde = { opciones: 'mensaje-limpiar', resultado: 'mensaje-resultado' }[document.body.dataset.paso];
    if (!estado.ruta || !donde) paso('soltar');
    mensaje($(estado.ruta && donde ? donde : 'mensaje-soltar'), error, 'error');
    return;
  }
  analiza(ruta);
}
window.alSoltar = alSoltar;

// Called by the program when it is started again while this page is open and the system has no
// way to raise the browser's window: the page asks for the focus itself.
function alFrente() {
  window.focus();
  const destino = document.body.dataset.pantalla === 'ajustes' ? 'aj-titulo'
    : { soltar: 'elegir-docx', opciones: 'limpiar', resultado: 'abrir' }[document.body.dataset.paso];
  if (destino && !estado.cerrado) $(destino).focus();
}
window.alFrente = alFrente;

async function eligeDocx() {
  if (estado.ocupado) return;
  const r = await llama('elegir_docx');
  if (!r.ok) {
    paso('soltar');
    mensaje($('mensaje-soltar'), r.error, 'error');
    return;
  }
  if (r.ruta) analiza(r.ruta);
}

async function analiza(ruta) {
  const cargado = { opciones: 'mensaje-limpiar', resultado: 'mensaje-resultado' }[document.body.dataset.paso];
  if (!(estado.ruta && cargado)) mensaje($('mensaje-soltar'), 'Leyendo el presupuesto…', 'info');
  const r = await llama('analizar', ruta);
  if (!r.ok) {
    // A quote already loaded stays: the one handed over is refused where the user is.
    if (estado.ruta && cargado) {
      mensaje($(cargado), r.error, 'error');
      return;
    }
    paso('soltar');
    mensaje($('mensaje-soltar'), r.error, 'error');
    $('elegir-docx').focus();
    return;
  }
  mensaje($('mensaje-soltar'), '');
  estado.ruta = ruta;
  estado.salida = null;
  quitaFoto();
  $('usado-maquina').value = '';
  $('usado-importe').value = '';
  mensaje($('mensaje-limpiar'), '');
  mensaje($('mensaje-foto'), '');

  $('doc-nombre').textContent = r.nombre;
  $('doc-nombre').title = ruta;
  $('doc-sub').textContent = [r.marca, r.modelo].filter(Boolean).join(' · ') || 'Marca y modelo sin identificar';
  $('doc-titulo').textContent = r.titulo || 'Ninguno: no encuentro el modelo en la fila «Producto».';
  $('doc-titulo').classList.toggle('falta', !r.titulo);

  const comercial = r.comercial_configurado || '';
  const aviso = $('doc-aviso');
  if (!comercial) {
    $('doc-comercial').textContent = 'Sin configurar';
    mensaje(aviso, 'Todavía no has puesto tu nombre en los Ajustes: el nombre del comercial se quedará como está.', 'atencion');
  } else if (!r.comercial_encontrado) {
    const no = document.createElement('span');
    no.className = 'no-aparece';
    no.textContent = ' (no aparece)';
    $('doc-comercial').replaceChildren(comercial, no);
    mensaje(aviso, 'No encuentro «' + comercial + '» en este presupuesto: el nombre del comercial se quedará como está.', 'atencion');
  } else {
    $('doc-comercial').textContent = comercial;
    mensaje(aviso, '');
  }
  $('op-precios').checked = r.simplificar_numeros !== false;
  $('op-pdf').checked = !!r.guardar_pdf;
  paso('opciones');
  $('limpiar').focus();
}

// ---------------------------------------------------------------- options

async function eligeFoto() {
  if (estado.ocupado) return;
  mensaje($('mensaje-foto'), '');
  ocupa($('elegir-foto'), true);
  const r = await llama('elegir_foto');
  ocupa($('elegir-foto'), false);
  if (!r.ok) {
    mensaje($('mensaje-foto'), r.error, 'error');
    return;
  }
  if (!r.ruta) return;
  estado.foto = { ruta: r.ruta, nombre: r.nombre, miniatura: r.miniatura };
  $('foto-miniatura').src = r.miniatura;
  $('foto-nombre').textContent = r.nombre;
  $('foto-nombre').title = r.ruta;
  muestra($('foto-vacia'), false);
  muestra($('foto-elegida'), true);
  $('quitar-foto').focus();
}

function quitaFoto() {
  const tenia = !!estado.foto;
  estado.foto = null;
  $('foto-miniatura').removeAttribute('src');
  muestra($('foto-elegida'), false);
  muestra($('foto-vacia'), true);
  if (tenia && document.activeElement === document.body) $('elegir-foto').focus();
}

function opciones() {
  const o = { simplificar_numeros: $('op-precios').checked };
  if ($('op-pdf').checked) o.pdf = true;
  if (estado.foto) o.foto = estado.foto.ruta;
  const maquina = $('usado-maquina').value.trim();
  const importe = $('usado-importe').value.trim();
  if (maquina || importe) o.usado = { maquina, importe };
  return o;
}

// ---------------------------------------------------------------- cleaning

// The page is locked at once, but it only looks busy when the cleaning lasts long enough to be
// seen: a quote cleaned in a few milliseconds goes straight to its summary, without a flash of
// "Limpiando…" (and without restyling the page twice on the way).
const OCUPADO_VISIBLE_TRAS_MS = 150;

function bloquea(si) {
  estado.ocupado = si;
  clearTimeout(estado.avisoOcupado);
  if (si) estado.avisoOcupado = setTimeout(() => pareceOcupado(true), OCUPADO_VISIBLE_TRAS_MS);
  else if (estado.pareceOcupado) pareceOcupado(false);
}

function pareceOcupado(si) {
  estado.pareceOcupado = si;
  if (estado.cerrado) si = false;
  document.body.classList.toggle('limpiando', si);
  $('opciones').disabled = si || estado.cerrado;
  $('cambiar-docx').disabled = si || estado.cerrado;
  $('ir-ajustes').disabled = si || estado.cerrado;
  ocupa($('limpiar'), si);
  $('limpiar').querySelector('.etiqueta').textContent =
    si ? 'Limpiando…' : 'Limpiar presupuesto';
}

async function limpia(evento) {
  evento.preventDefault();
  if (estado.ocupado || !estado.ruta) return;
  mensaje($('mensaje-limpiar'), '');
  bloquea(true);
  const r = await llama('limpiar', estado.ruta, opciones());
  bloquea(false);
  if (!r.ok) {
    mensaje($('mensaje-limpiar'), r.error, 'error');
    $('limpiar').focus();
    return;
  }
  muestraResultado(r);
}

function muestraResultado(r) {
  estado.salida = r.salida;
  $('res-nombre').textContent = r.nombre;
  $('res-nombre').title = r.salida;
  $('res-donde').textContent = r.junto_al_original === false
    ? 'Guardado donde has elegido; no he escrito encima de ningún archivo.'
    : 'Guardado junto al original, que no se ha tocado.';
  mensaje($('mensaje-resultado'), '');

  const avisos = r.avisos || [];
  const ul = $('res-avisos');
  ul.replaceChildren(...avisos.map((t) => {
    const li = document.createElement('li');
    li.className = 'mensaje atencion';
    li.textContent = t;
    return li;
  }));
  muestra(ul, avisos.length > 0);

  const resumen = r.resumen || [];
  const mas = r.resumen_mas || [];
  lista($('res-resumen'), resumen);
  muestra($('res-resumen'), resumen.length > 0);
  // Nothing at all changed: say so, rather than show an empty summary.
  $('res-sin-cambios').textContent = mas.length === 0
    ? 'No había nada que cambiar: el presupuesto ya estaba limpio.'
    : 'Nada que destacar: el presupuesto ya venía casi limpio.';
  muestra($('res-sin-cambios'), resumen.length === 0);

  lista($('res-resumen-mas'), mas);
  $('res-mas-titulo').textContent = mas.length === 1
    ? 'Y 1 arreglo de los de siempre'
    : 'Y ' + mas.length + ' arreglos de los de siempre';
  $('res-mas').open = false;
  muestra($('res-mas'), mas.length > 0);

  paso('resultado');
  $('abrir').focus();
  if (typeof revisa === 'function') revisa(r, estado.ruta, $('op-pdf').checked);
}

async function abre(metodo) {
  mensaje($('mensaje-resultado'), '');
  const r = await llama(metodo, estado.salida);
  if (!r.ok) mensaje($('mensaje-resultado'), r.error, 'error');
}

function otro() {
  estado.ruta = null;
  estado.salida = null;
  quitaFoto();
  mensaje($('mensaje-soltar'), '');
  paso('soltar');
  $('elegir-docx').focus();
}

// ---------------------------------------------------------------- settings

function pantallaAjustes(datos) {
  const a = datos.ajustes || {};
  $('aj-corto').value = a.nombre_corto || '';
  $('aj-largo').value = a.nombre_largo || '';
  $('aj-logo').value = a.logo_cm == null ? '' : String(a.logo_cm).replace('.', ',');
  $('aj-precios').checked = !!a.simplificar_numeros;
  $('aj-carta').checked = !!a.corregir_carta;
  $('aj-telemetria').checked = !!a.telemetria;
}

function muestraVocabulario(palabras, version, publicado) {
  $('aj-palabras').textContent = numero(palabras || 0);
  $('aj-version').textContent = version
    ? 'versión ' + version + (publicado ? ', publicada el ' + publicado : '')
    : 'ninguna todavía: uso la de fábrica';
  $('pie-vocabulario').textContent = 'Vocabulario: ' + numero(palabras || 0) + ' palabras' + (version ? ' (v' + version + ')' : '');
}

async function abreAjustes() {
  if (estado.ocupado || estado.cerrado) return;
  pantalla('ajustes');
  for (const id of ['mensaje-ajustes', 'mensaje-vocabulario', 'mensaje-aprender']) mensaje($(id), '');
  cierraInforme();
  $('aj-titulo').focus();
  // Until the settings are read there is nothing to show or save: no empty form to send.
  formularioAjustes(false);
  const r = await llama('leer_ajustes');
  if (!r.ok) {
    mensaje($('mensaje-ajustes-carga'), r.error, 'error');
    return;
  }
  formularioAjustes(true);
  mensaje($('mensaje-ajustes-carga'), '');
  pantallaAjustes(r);
  muestraVocabulario(r.palabras, r.version_vocabulario, r.publicado_vocabulario);
}

function formularioAjustes(activo) {
  if (estado.cerrado) return;
  const f = $('form-ajustes');
  f.classList.toggle('sin-datos', !activo);
  for (const c of f.querySelectorAll('input, button')) c.disabled = !activo;
}

function cierraAjustes() {
  pantalla('principal');
  const destino = { soltar: 'elegir-docx', opciones: 'limpiar', resultado: 'abrir' }[document.body.dataset.paso];
  if (destino) $(destino).focus();
}

async function guardaAjustes(evento) {
  evento.preventDefault();
  const datos = {
    nombre_corto: $('aj-corto').value,
    nombre_largo: $('aj-largo').value,
    logo_cm: $('aj-logo').value,
    simplificar_numeros: $('aj-precios').checked,
    corregir_carta: $('aj-carta').checked,
    telemetria: $('aj-telemetria').checked,
  };
  const boton = $('guardar-ajustes');
  ocupa(boton, true);
  const r = await llama('guardar_ajustes', datos);
  ocupa(boton, false);
  if (!r.ok) {
    mensaje($('mensaje-ajustes'), r.error, 'error');
    if (/logotipo/.test(r.error)) $('aj-logo').focus();
    else if (/nombre/.test(r.error)) $('aj-corto').focus();
    return;
  }
  pantallaAjustes(r);
  mensaje($('mensaje-ajustes'), 'Guardado. Se aplica desde la próxima limpieza.', 'hecho');
  if (!$('informe').hidden) cargaInforme();
}

async function buscaVocabulario() {
  const boton = $('buscar-vocabulario');
  ocupa(boton, true);
  mensaje($('mensaje-vocabulario'), 'Preguntando al servidor…', 'info');
  const r = await llama('buscar_vocabulario');
  ocupa(boton, false);
  if (!r.ok) {
    mensaje($('mensaje-vocabulario'), r.error, 'error');
    return;
  }
  muestraVocabulario(r.palabras, r.version, r.publicado);
  if (!r.contactado) mensaje($('mensaje-vocabulario'), 'No he podido comprobarlo. ' + (r.motivo || ''), 'atencion');
  else if (r.novedad) mensaje($('mensaje-vocabulario'), 'Lista nueva descargada: versión ' + r.version + '. Se usa desde la próxima limpieza.', 'hecho');
  else mensaje($('mensaje-vocabulario'), 'Ya tienes la lista más reciente.', 'hecho');
}

async function aprende() {
  mensaje($('mensaje-aprender'), '');
  const boton = $('aprender');
  ocupa(boton, true);
  const c = await llama('elegir_carpeta');
  if (!c.ok || !c.ruta) {
    ocupa(boton, false);
    if (!c.ok) mensaje($('mensaje-aprender'), c.error, 'error');
    return;
  }
  mensaje($('mensaje-aprender'), 'Leyendo los presupuestos de la carpeta…', 'info');
  const r = await llama('aprender', c.ruta);
  ocupa(boton, false);
  if (!r.ok) {
    mensaje($('mensaje-aprender'), r.error, 'error');
    return;
  }
  const docs = r.documentos === 1 ? '1 presupuesto' : numero(r.documentos) + ' presupuestos';
  const nuevas = r.palabras_nuevas === 1 ? '1 palabra nueva' : numero(r.palabras_nuevas) + ' palabras nuevas';
  mensaje($('mensaje-aprender'), 'He leído ' + docs + ': ' + nuevas + '. Ahora conozco ' + numero(r.total) + ' palabras.', 'hecho');
  const info = await llama('info_vocabulario');
  if (info.ok) muestraVocabulario(info.palabras, info.version, info.publicado);
}

function cierraInforme() {
  muestra($('informe'), false);
  $('ver-informe').setAttribute('aria-expanded', 'false');
  $('ver-informe').textContent = 'Ver lo que se enviaría';
}

async function cargaInforme() {
  const r = await llama('ver_telemetria');
  const estadoInforme = $('informe-estado');
  const cuerpo = $('informe-cuerpo');
  estadoInforme.classList.remove('error');
  muestra($('informe-frases'), false);
  muestra($('informe-exacto'), false);
  if (!r.ok) {
    estadoInforme.textContent = r.error;
    estadoInforme.classList.add('error');
    muestra(cuerpo, false);
  } else if (!r.activa) {
    estadoInforme.textContent = 'El informe de uso está desactivado: no se guarda ni se envía nada.';
    muestra(cuerpo, false);
  } else if (r.envio == null) {
    estadoInforme.textContent = 'Ahora mismo no hay nada pendiente de enviar.';
    muestra(cuerpo, false);
  } else {
    estadoInforme.textContent = 'En el próximo arranque se enviaría esto:';
    lista($('informe-frases'), frasesDelInforme(r.envio));
    muestra($('informe-frases'), true);
    cuerpo.textContent = JSON.stringify(r.envio, null, 2);
    muestra(cuerpo, true);
    muestra($('informe-exacto'), true);
  }
}

// The report in sentences: what each member says, in the words of the person it is about.
function frasesDelInforme(e) {
  const n = (x, uno, varios) => (x === 1 ? '1 ' + uno : numero(x || 0) + ' ' + varios);
  const frases = [n(e.documentos, 'presupuesto limpiado', 'presupuestos limpiados') + ' desde el último envío'];
  if (e.minutos) frases.push(n(e.minutos, 'minuto de uso', 'minutos de uso'));
  const palabras = Array.isArray(e.tokens_desconocidos) ? e.tokens_desconocidos : [];
  frases.push(palabras.length
    ? n(palabras.length, 'palabra que no conozco', 'palabras que no conozco') + ': ' + palabras.map((p) => '«' + p + '»').join(', ')
    : 'ninguna palabra que no conozca');
  frases.push('la versión del programa (' + (e.version_app || '') + ') y el número al azar de esta instalación, que no dice quién eres');
  return frases.map((f, i) => (i === 0 ? 'Se enviaría: ' + f : f.charAt(0).toUpperCase() + f.slice(1)) + '.');
}

async function alternaInforme() {
  if (!$('informe').hidden) {
    cierraInforme();
    return;
  }
  muestra($('informe'), true);
  $('ver-informe').setAttribute('aria-expanded', 'true');
  $('ver-informe').textContent = 'Ocultar';
  await cargaInforme();
}

// ---------------------------------------------------------------- start

async function arranca() {
  $('elegir-docx').addEventListener('click', eligeDocx);
  $('cambiar-docx').addEventListener('click', eligeDocx);
  $('elegir-foto').addEventListener('click', eligeFoto);
  $('quitar-foto').addEventListener('click', () => { if (!estado.ocupado) { quitaFoto(); $('elegir-foto').focus(); } });
  $('paso-opciones').addEventListener('submit', limpia);
  $('abrir').addEventListener('click', () => abre('abrir'));
  $('abrir-carpeta').addEventListener('click', () => abre('abrir_carpeta'));
  $('otro').addEventListener('click', otro);
  $('repetir').addEventListener('click', () => { paso('opciones'); $('limpiar').focus(); });
  $('ir-ajustes').addEventListener('click', abreAjustes);
  $('volver').addEventListener('click', cierraAjustes);
  $('form-ajustes').addEventListener('submit', guardaAjustes);
  $('buscar-vocabulario').addEventListener('click', buscaVocabulario);
  $('aprender').addEventListener('click', aprende);
  $('ver-informe').addEventListener('click', alternaInforme);
  $('dialogo-frente').addEventListener('click', () => llama('traer_dialogo'));

  // Enter in an option's field moves on (or does nothing): only the button, or Ctrl+Enter,
  // cleans. A form would otherwise clean at the first Enter, before the user is done.
  $('paso-opciones').addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.ctrlKey || e.target.tagName !== 'INPUT') return;
    e.preventDefault();
    const siguiente = { 'usado-maquina': 'usado-importe' }[e.target.id];
    if (siguiente) $(siguiente).focus();
  });

  // What gets the focus from the keyboard is never left under a bar that stays in place. (A
  // press of the pointer is on something the user already sees: moving it away under the
  // pointer would turn the press into a press on something else.)
  let conPuntero = false;
  document.addEventListener('pointerdown', () => { conPuntero = true; }, true);
  document.addEventListener('keydown', () => { conPuntero = false; }, true);
  document.addEventListener('focusin', (e) => {
    const t = e.target;
    if (conPuntero || !(t instanceof Element) || t === $('contenido') || t.closest('.fija, .barra, .pie')) return;
    despeja(t);
  });

  document.addEventListener('keydown', (e) => {
    const tecla = e.key.toLowerCase();
    if (e.key === 'Enter' && e.ctrlKey && document.body.dataset.pantalla !== 'ajustes' &&
        document.body.dataset.paso === 'opciones') {
      e.preventDefault();
      $('paso-opciones').requestSubmit($('limpiar'));
    } else if (e.key === 'Escape' && document.body.dataset.pantalla === 'ajustes') {
      e.preventDefault();
      cierraAjustes();
    } else if (e.ctrlKey && tecla === 'o' && document.body.dataset.pantalla !== 'ajustes') {
      e.preventDefault();
      eligeDocx();
    } else if (e.ctrlKey && e.key === ',') {
      e.preventDefault();
      abreAjustes();
    }
  });

  // Highlight while a file is dragged over the window; the program takes the drop itself.
  let dentro = 0;
  document.addEventListener('dragenter', () => { dentro++; document.body.classList.add('arrastrando'); });
  document.addEventListener('dragleave', () => { if (--dentro <= 0) { dentro = 0; document.body.classList.remove('arrastrando'); } });
  document.addEventListener('drop', () => { dentro = 0; document.body.classList.remove('arrastrando'); });

  pantalla('principal');
  paso('soltar');
  $('elegir-docx').focus();

  const info = await llama('info_vocabulario');
  if (info.ok) {
    $('pie-version').textContent = 'Quillora ' + info.version_app;
    muestraVocabulario(info.palabras, info.version, info.publicado);
  } else {
    $('pie-version').textContent = 'Quillora';
    $('pie-vocabulario').textContent = info.error;
  }
  setTimeout(preparaPantallas, 0);
}

// The first showing of a screen costs the web view far more than the next ones (tens of
// milliseconds for the options and the result, more than the cleaning itself): each is laid
// out once, out of sight, while the window waits for its first quote, with a line of text in
// each of its empty lists and fields so that their fonts are loaded too.
const TEXTO_DE_MUESTRA = 'Ñandú 9 pt, «Preparado para» — 1.234,56 € áéíóúü ÁÉÍÓÚÜ';

function preparaPantallas() {
  for (const id of ['paso-opciones', 'paso-resultado']) {
    const s = $(id);
    if (!s.hidden) continue;
    const plegados = [...s.querySelectorAll('details[hidden]')];
    const vacios = [...s.querySelectorAll('ul, summary, div[id]')].filter((e) => !e.firstChild);
    s.style.visibility = 'hidden';
    s.style.position = 'absolute';
    s.hidden = false;
    for (const d of plegados) d.hidden = false;
    for (const e of vacios) {
      if (e.tagName === 'UL') lista(e, [TEXTO_DE_MUESTRA]);
      else e.textContent = TEXTO_DE_MUESTRA;
    }
    s.getBoundingClientRect();
    for (const e of vacios) e.replaceChildren();
    for (const d of plegados) d.hidden = true;
    s.hidden = true;
    s.style.visibility = '';
    s.style.position = '';
  }
}

arranca();
