/*
 * SDK de las vistas de extensiones de Quorvane.
 *
 * Cada vista lo importa así:
 *
 *     import { sdk } from "/_quorvaine/sdk.js";
 *     const ctx = await sdk.ready;
 *
 * La vista corre en un marco aislado (sin el origen de la tienda) y bajo una
 * política de contenido que no le deja hacer peticiones de red. Todo pasa por
 * un canal de mensajes (MessagePort) que crea la página que la enmarca (el
 * anfitrión):
 *
 * 1. Saludo. Al cargar, el script manda {type: "telk:hello", v: 1, doc} a la
 *    ventana padre, y lo repite cada 250 ms hasta recibir el puerto (20 veces
 *    como mucho). `doc` identifica este documento: si el marco se recarga, el
 *    nuevo documento manda otro `doc` y el anfitrión descarta el canal viejo.
 * 2. Solo se acepta el primer mensaje de la ventana padre con type
 *    "telk:init", v 1 y un puerto transferido; después no se acepta otro. Su
 *    `context` (congelado) resuelve `sdk.ready`.
 * 3. Peticiones de la vista: {id, type, ...campos}, con `id` contando desde
 *    1. Esperan a que llegue el contexto. El anfitrión responde {id, result},
 *    con result {ok: true, output} u {ok: false, code, message}; una
 *    respuesta a un id que no está pendiente se ignora. El script no pone
 *    plazos propios.
 * 4. Avisos del anfitrión: {type: "event", name, data} llega a los oyentes de
 *    `sdk.on`; {type: "bus", name, data} a las suscripciones de
 *    `sdk.events.subscribe`.
 *
 * Llamadas:
 *   sdk.ready                        el contexto (v, kind, extension, user, theme, flags?,
 *                                    timezone?, command? en caja, widget? en Inicio)
 *   sdk.view.ready()                 avisa que la vista ya se puede mostrar (una vez)
 *   sdk.ext.invoke(fn, data)         ejecuta una función de la extensión que la vista declara
 *   sdk.events.subscribe(name, cb)   eventos de interfaz declarados; {ok: true, off}
 *   sdk.on(name, cb)                 "theme.changed", "sale.changed", "modal.closing",
 *                                    "bus.reconnected", "view.visibility", "header.action",
 *                                    "widget.changed"; devuelve la función que lo quita
 *   sdk.header.set(patch)            title, description, actions (null restaura el manifest)
 *   sdk.header.patchAction(id, p)    label, icon, disabled, hidden, loading, badge
 *   sdk.sale.get()                   la venta en curso (caja, con "sale.read")
 *   sdk.sale.apply(ops)              cambios a la venta, todos o ninguno (caja, con "sale.modify")
 *   sdk.ui.confirm({title, message}) true solo si la persona aceptó
 *   sdk.ui.toast(message, kind)      kind: info, success, error
 *   sdk.ui.close(result)             cierra la ventana de caja o el diálogo
 *   sdk.ui.open({extension, view, params})
 *   sdk.ui.openLink({kind, params})
 *   sdk.ui.saveFile(options)         {url, name?} de exports.export, o {name, mime, data}
 *   sdk.ui.copy(options)             {mime, data}
 *   sdk.ui.print(options)            {title, rows}
 *   sdk.button.setBadge(text)        marca de hasta 8 caracteres en el botón (caja)
 *   sdk.button.setEnabled(enabled)   (caja)
 */

const HELLO_EVERY_MS = 250;
const HELLO_TRIES = 20;

const EVENT_NAMES = [
  "theme.changed",
  "sale.changed",
  "modal.closing",
  "bus.reconnected",
  "view.visibility",
  "header.action",
  "widget.changed",
];

const doc = Math.random().toString(36).slice(2) + Date.now().toString(36);

let port = null;
let nextId = 1;
const pending = new Map();
const queue = [];
const listeners = new Map();
const subscriptions = new Map();

let resolveReady;
const ready = new Promise((resolve) => {
  resolveReady = resolve;
});
let contextArrived = false;

function post(message) {
  if (contextArrived && port) {
    port.postMessage(message);
  } else {
    queue.push(message);
  }
}

function request(type, fields) {
  const id = nextId++;
  const message = Object.assign({}, fields || {}, { id, type });
  return new Promise((resolve) => {
    pending.set(id, resolve);
    post(message);
  });
}

function failure(code, message) {
  return Promise.resolve({ ok: false, code, message });
}

function copyBytes(value) {
  if (ArrayBuffer.isView(value)) {
    return new Uint8Array(value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength));
  }
  return value;
}

function present(source, keys) {
  const out = {};
  if (source && typeof source === "object") {
    for (const key of keys) {
      if (source[key] !== undefined) out[key] = key === "data" ? copyBytes(source[key]) : source[key];
    }
  }
  return out;
}

function fileCall(type, options, keys) {
  if (!options || typeof options !== "object") {
    return failure("invalid-message", type + ": faltan las opciones");
  }
  return request(type, present(options, keys));
}

async function deliverEvent(name, data) {
  const set = listeners.get(name);
  const callbacks = set ? Array.from(set) : [];
  await Promise.all(
    callbacks.map(async (callback) => {
      try {
        await callback(data);
      } catch (err) {
        console.error("sdk.on: «" + name + "»", err);
      }
    }),
  );
  if (name === "modal.closing") {
    post({ id: nextId++, type: "modal.closed" });
  }
}

function deliverBus(name, data) {
  const set = subscriptions.get(name);
  if (!set) return;
  for (const callback of Array.from(set)) {
    try {
      callback(data);
    } catch (err) {
      console.error("sdk.events: «" + name + "»", err);
    }
  }
}

function onPortMessage(event) {
  const message = event.data;
  if (!message || typeof message !== "object") return;
  if (message.type === "event") {
    deliverEvent(message.name, message.data);
    return;
  }
  if (message.type === "bus") {
    deliverBus(message.name, message.data);
    return;
  }
  if (typeof message.id === "number" && pending.has(message.id)) {
    const resolve = pending.get(message.id);
    pending.delete(message.id);
    resolve(message.result);
  }
}

function onWindowMessage(event) {
  if (port) return;
  if (event.source !== window.parent) return;
  const data = event.data;
  if (!data || data.type !== "telk:init" || data.v !== 1) return;
  if (!event.ports || event.ports.length === 0) return;
  port = event.ports[0];
  window.removeEventListener("message", onWindowMessage);
  port.onmessage = onPortMessage;
  const context = Object.freeze(data.context && typeof data.context === "object" ? data.context : {});
  contextArrived = true;
  for (const message of queue.splice(0)) port.postMessage(message);
  resolveReady(context);
}

function hello() {
  let sent = 0;
  const send = () => {
    if (port || sent >= HELLO_TRIES) return;
    sent++;
    try {
      window.parent.postMessage({ type: "telk:hello", v: 1, doc }, "*");
    } catch (err) {
      console.error("sdk: no se pudo saludar al host", err);
    }
    if (sent < HELLO_TRIES) setTimeout(send, HELLO_EVERY_MS);
  };
  send();
}

let viewReady = null;

function subscribe(name, callback) {
  if (typeof name !== "string" || name === "") {
    return failure("invalid-message", "sdk.events.subscribe: falta el nombre del evento");
  }
  if (typeof callback !== "function") {
    return failure("invalid-message", "sdk.events.subscribe: falta la función");
  }
  let set = subscriptions.get(name);
  const first = !set;
  if (first) {
    set = new Set();
    subscriptions.set(name, set);
    set.asked = request("events.subscribe", { name });
  }
  set.add(callback);
  let removed = false;
  const off = () => {
    if (removed) return;
    removed = true;
    const current = subscriptions.get(name);
    if (!current || !current.has(callback)) return;
    current.delete(callback);
    if (current.size === 0) {
      subscriptions.delete(name);
      request("events.unsubscribe", { name });
    }
  };
  return set.asked.then((result) => {
    if (result && result.ok) return { ok: true, off };
    // A refused subscription is forgotten so that a later call asks again.
    if (subscriptions.get(name) === set) subscriptions.delete(name);
    return result;
  });
}

function on(name, callback) {
  if (!EVENT_NAMES.includes(name)) throw new Error("sdk.on: «" + name + "» no existe");
  if (typeof callback !== "function") throw new Error("sdk.on: falta la función");
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  const entry = (data) => callback(data);
  set.add(entry);
  return () => {
    set.delete(entry);
  };
}

export const sdk = Object.freeze({
  ready,
  view: Object.freeze({
    ready() {
      if (!viewReady) {
        viewReady = request("view.ready").catch(() => ({
          ok: false,
          code: "internal-error",
          message: "No se pudo avisar al host.",
        }));
      }
      return viewReady;
    },
  }),
  ext: Object.freeze({
    invoke(fn, data) {
      return request("invoke", { fn: String(fn), data: data === undefined ? null : data });
    },
  }),
  events: Object.freeze({ subscribe }),
  on,
  header: Object.freeze({
    set(patch) {
      return request("header.set", present(patch, ["title", "description", "actions"]));
    },
    patchAction(id, patch) {
      const data = Object.assign(
        { id: String(id) },
        present(patch, ["label", "icon", "disabled", "hidden", "loading", "badge"]),
      );
      return request("header.patchAction", { data });
    },
  }),
  sale: Object.freeze({
    get() {
      return request("sale.get");
    },
    apply(ops) {
      return request("sale.apply", { ops });
    },
  }),
  ui: Object.freeze({
    async confirm(options) {
      const o = options || {};
      const result = await request("ui.confirm", {
        title: o.title === undefined ? "" : String(o.title),
        message: o.message === undefined ? "" : String(o.message),
      });
      return !!(result && result.ok && result.output === true);
    },
    toast(message, kind) {
      return request("ui.toast", { message: String(message), kind: kind === undefined ? "info" : String(kind) });
    },
    close(result) {
      return request("ui.close", result === undefined ? {} : { result });
    },
    open(options) {
      const o = options || {};
      return request("ui.open", { extension: String(o.extension ?? ""), view: String(o.view ?? ""), params: o.params });
    },
    openLink(options) {
      const o = options || {};
      return request("ui.openLink", { kind: String(o.kind ?? ""), params: o.params });
    },
    saveFile(options) {
      return fileCall("ui.saveFile", options, ["url", "name", "mime", "data"]);
    },
    copy(options) {
      return fileCall("ui.copy", options, ["mime", "data"]);
    },
    print(options) {
      return fileCall("ui.print", options, ["title", "rows"]);
    },
  }),
  button: Object.freeze({
    setBadge(text) {
      return request("button.setBadge", { text: text === null || text === undefined ? null : String(text) });
    },
    setEnabled(enabled) {
      return request("button.setEnabled", { enabled: !!enabled });
    },
  }),
});

window.addEventListener("message", onWindowMessage);
hello();
