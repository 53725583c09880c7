// "Ver los cambios": every change between the quote and its cleaned copy, grouped by zone,
// removals struck through and additions marked; and the amounts line, checked on the copy
// itself right after the cleaning. Uses the page's own helpers of app.js ($, llama, mensaje).
'use strict';

const revision = {
  respuesta: null,  // the bridge's answer to cambios
  pedido: 0,
};

const ZONAS = {
  portada: 'Portada',
  carta: 'Carta de presentación',
  datos: 'Datos de la oferta',
  precios: 'Precios',
  ficha: 'Ficha técnica',
  usados: 'Equipos usados',
  documento: 'Documento',
  cabecera: 'Cabecera',
  pie: 'Pie de página',
};

const TIPOS = {
  texto_cambiado: 'Cambiado',
  parrafo_quitado: 'Párrafo quitado',
  parrafo_nuevo: 'Párrafo nuevo',
  fila_quitada: 'Fila quitada',
  fila_nueva: 'Fila nueva',
  tabla_quitada: 'Tabla quitada',
  foto_nueva: 'Foto añadida',
  imagen_quitada: 'Imagen quitada',
  imagen_nueva: 'Imagen nueva',
  usado_nuevo: 'Valoración de usado añadida',
  marca_agua_quitada: 'Marca de agua quitada',
  marca_agua_nueva: 'Marca de agua nueva',
};

// Words kept around a change: enough to find it in the document, not the whole paragraph.
const CONTEXTO = 6;

// Called by vista.js after every cleaning.
async function revisaCambios(salida, ruta, pedido) {
  revision.respuesta = null;
  revision.pedido = pedido;
  $('cambios-lista').replaceChildren();
  mensaje($('cambios-estado'), '');
  const linea = $('res-importes');
  const r = await llama('cambios', ruta, salida);
  if (pedido !== revision.pedido) return;
  revision.respuesta = r;
  if (!r.ok) {
    mensaje(linea, 'No he podido comprobar los importes: ' + r.error, 'atencion');
    return;
  }
  const cambiados = r.importes.cambiados || [];
  const faltan = r.importes.faltan || [];
  const intactos = r.importes.intactos === true;
  if (intactos) {
    mensaje(linea, 'Ningún importe ha cambiado', 'hecho');
  } else {
    const partes = [];
    if (cambiados.length) partes.push('la copia tiene importes que el original no tiene: ' + cambiados.join(', '));
    if (faltan.length) partes.push('faltan importes del original: ' + faltan.join(', '));
    mensaje(linea, 'Atención: ' + (partes.join('; ') || 'los importes no coinciden') +
      '. Revísala antes de enviarla.', 'error');
    linea.setAttribute('role', 'alert');
  }
  if (intactos) linea.setAttribute('role', 'status');
  if (!$('cambios').hidden) dibujaCambios();
}

function abreCambios() {
  const abierto = $('ver-cambios').getAttribute('aria-expanded') === 'true';
  muestra($('cambios'), !abierto);
  $('ver-cambios').setAttribute('aria-expanded', abierto ? 'false' : 'true');
  if (!abierto) dibujaCambios();
}

function palabrasDe(texto) {
  return texto.replace(/\t/g, ' ').split(' ').filter(Boolean);
}

// A kept stretch, shortened to the words next to the changes.
function recorta(texto, primero, ultimo) {
  const p = palabrasDe(texto.replace(/\n/g, ' '));
  if (primero && ultimo) return p.join(' ');
  if (primero && p.length > CONTEXTO) return '… ' + p.slice(-CONTEXTO).join(' ');
  if (ultimo && p.length > CONTEXTO) return p.slice(0, CONTEXTO).join(' ') + ' …';
  if (p.length > 2 * CONTEXTO) return p.slice(0, CONTEXTO).join(' ') + ' … ' + p.slice(-CONTEXTO).join(' ');
  return p.join(' ');
}

function marcado(marca, texto) {
  const e = document.createElement(marca === 'quitado' ? 'del' : 'ins');
  const lector = document.createElement('span');
  lector.className = 'solo-lector';
  lector.textContent = marca === 'quitado' ? '[quitado: ' : '[añadido: ';
  const fin = document.createElement('span');
  fin.className = 'solo-lector';
  fin.textContent = ']';
  // A line break that came or went is shown, since it changes the layout.
  e.append(lector, texto.replace(/\t/g, ' ').replace(/\n/g, ' ↵ ').trim() || '↵', fin);
  return e;
}

function entrada(c) {
  const li = document.createElement('li');
  li.className = 'cambio ' + c.tipo;
  const tipo = document.createElement('span');
  tipo.className = 'cambio-tipo';
  tipo.textContent = TIPOS[c.tipo] || c.tipo;
  const texto = document.createElement('span');
  texto.className = 'cambio-texto';
  const marcas = c.marcas || [];
  marcas.forEach((m, i) => {
    if (i > 0) texto.append(' ');
    if (m.marca === 'igual') texto.append(recorta(m.texto, i === 0, i === marcas.length - 1));
    else texto.append(marcado(m.marca, m.texto));
  });
  li.append(tipo, texto);
  return li;
}

function dibujaCambios() {
  const r = revision.respuesta;
  const lista = $('cambios-lista');
  if (!r) {
    mensaje($('cambios-estado'), 'Comparando el original con la copia…', 'info');
    return;
  }
  if (!r.ok) {
    mensaje($('cambios-estado'), r.error, 'error');
    lista.replaceChildren();
    return;
  }
  mensaje($('cambios-estado'), r.cambios.length ? '' : 'La copia dice lo mismo que el original.', r.cambios.length ? '' : 'hecho');
  const zonas = [];
  for (const c of r.cambios) if (!zonas.includes(c.zona)) zonas.push(c.zona);
  const bloques = zonas.map((z) => {
    const seccion = document.createElement('section');
    seccion.className = 'cambios-zona';
    const h = document.createElement('h3');
    const deZona = r.cambios.filter((c) => c.zona === z);
    h.textContent = (ZONAS[z] || z) + ' (' + deZona.length + ')';
    const ul = document.createElement('ul');
    ul.append(...deZona.map(entrada));
    seccion.append(h, ul);
    return seccion;
  });
  const quitados = r.importes.quitados_por_la_limpieza || [];
  if (quitados.length) {
    const p = document.createElement('p');
    p.className = 'texto-suave pequeno importes-quitados';
    p.textContent = 'Importes que ya no salen (precios unitarios, descuentos, subtotales): ' + [...new Set(quitados)].join(', ') + '.';
    bloques.push(p);
  }
  lista.replaceChildren(...bloques);
}

$('ver-cambios').addEventListener('click', abreCambios);
