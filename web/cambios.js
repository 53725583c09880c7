// "Ver los cambios": every change between the quote and its cleaned copy as a checklist, grouped
// by what the cleaning did (the bridge's `lista`), each change one sentence with what the reader
// sees before and after; and the amounts line, checked on the copy itself right after the
// cleaning. Uses the page's own helpers of app.js ($, llama, mensaje).
'use strict';

const revision = {
  respuesta: null,  // the bridge's answer to cambios
  pedido: 0,
};

// A group longer than this starts folded: its title and count say what is inside.
const PLEGAR_DESDE = 5;
// What a text may show before it is cut (and then it says so).
const LARGO_MAXIMO = 600;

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

// A text as the reader sees it in the document: its breaks as breaks, its tabs as spaces; cut
// only when it is very long, and then it says so.
function textoVisible(t) {
  let s = String(t || '').replace(/\t+/g, ' ');
  if (s.length > LARGO_MAXIMO) s = s.slice(0, LARGO_MAXIMO).replace(/\s+\S*$/, '') + ' …';
  return s;
}

// The same as nodes: each line break a <br>, as the reader sees it.
function lineas(t) {
  const nodos = [];
  textoVisible(t).split('\n').forEach((l, i) => {
    if (i > 0) nodos.push(document.createElement('br'));
    nodos.push(document.createTextNode(l));
  });
  return nodos;
}

function elemento(etiqueta, clase, texto) {
  const e = document.createElement(etiqueta);
  if (clase) e.className = clase;
  if (texto != null) e.textContent = texto;
  return e;
}

// Before and after, each on its own line.
function antesYAhora(c) {
  const dl = elemento('dl', 'cambio-textos');
  for (const [nombre, t, clase] of [['Antes', c.antes, 'antes'], ['Ahora', c.despues, 'ahora']]) {
    const fila = elemento('div', clase);
    const vacio = !String(t || '').trim();
    const dd = elemento('dd', vacio ? 'vacio' : '', vacio ? 'nada' : null);
    if (!vacio) dd.append(...lineas(t));
    fila.append(elemento('dt', '', nombre), dd);
    dl.append(fila);
  }
  return dl;
}

// A table row as a small table: its cells as cells, one line before and one after.
function fila(celdas) {
  const tabla = elemento('table', 'cambio-fila');
  tabla.append(elemento('caption', 'solo-lector', 'La fila antes y ahora, celda a celda'));
  const cuerpo = elemento('tbody');
  for (const [nombre, clave] of [['Antes', 'antes'], ['Ahora', 'despues']]) {
    const tr = elemento('tr', clave);
    const th = elemento('th', '', nombre);
    th.scope = 'row';
    tr.append(th);
    for (const c of celdas) {
      const t = String(c[clave] || '');
      const td = elemento('td');
      if (!t.trim()) {
        td.className = 'vacia';
        td.append(elemento('span', '', '—'), elemento('span', 'solo-lector', 'vacía'));
      } else {
        td.append(...lineas(t));
      }
      if (clave === 'antes' && t.trim() && !String(c.despues || '').trim()) td.classList.add('quitada');
      if (clave === 'despues' && t.trim() && t !== c.antes) td.classList.add('puesta');
      if (c.queda) td.classList.add('queda');
      tr.append(td);
    }
    cuerpo.append(tr);
  }
  tabla.append(cuerpo);
  return tabla;
}

function entrada(c) {
  const li = elemento('li', 'cambio');
  // Every entry is a stop of the keyboard: the list is read one change at a time.
  li.tabIndex = 0;
  li.append(elemento('p', 'cambio-frase', c.frase));
  if (c.detalle) li.append(elemento('p', 'cambio-detalle', c.detalle));
  if (Array.isArray(c.celdas) && c.celdas.length) li.append(fila(c.celdas));
  else if (c.antes || c.despues) li.append(antesYAhora(c));
  return li;
}

function grupo(g, n) {
  const d = elemento('details', 'cambios-grupo');
  d.open = g.entradas.length < PLEGAR_DESDE;
  const s = elemento('summary');
  const id = 'cambios-grupo-' + n;
  const titulo = elemento('span', 'grupo-titulo', g.titulo);
  titulo.id = id;
  const cuenta = g.entradas.length === 1 ? '1 cambio' : g.entradas.length + ' cambios';
  s.append(titulo, elemento('span', 'grupo-cuenta', cuenta));
  const ul = elemento('ul', 'cambios-entradas');
  ul.setAttribute('aria-labelledby', id);
  ul.append(...g.entradas.map(entrada));
  d.dataset.clave = g.clave;
  d.append(s, ul);
  return d;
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
  const grupos = r.lista || [];
  mensaje($('cambios-estado'), grupos.length ? '' : 'La copia dice lo mismo que el original.', grupos.length ? '' : 'hecho');
  const bloques = grupos.map(grupo);
  const quitados = (r.importes.quitados_por_la_limpieza || r.importes.quitados || []);
  if (quitados.length) {
    const p = elemento('p', 'texto-suave pequeno importes-quitados');
    p.textContent = 'Importes que ya no salen porque la limpieza los quita (precios unitarios, descuentos, subtotales): ' +
      [...new Set(quitados)].join(', ') + '. Los importes que se quedan no han cambiado.';
    bloques.push(p);
  }
  lista.replaceChildren(...bloques);
}

$('ver-cambios').addEventListener('click', abreCambios);
