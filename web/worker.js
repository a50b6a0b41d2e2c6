// The worker's side of the page: takes requests, runs them through the module's ph_* calls and
// answers each with the reply; progress of a walk goes out as it happens.

// Requests that arrive before the module is ready wait here.
const waiting = [];
let ready = false;
// The request being worked on, for the walk's progress reports.
let current = null;
let lastPercent = -1;

Module.onWalkRow = (y, height) => {
  const percent = height > 0 ? Math.floor((100 * y) / height) : 0;
  if (percent === lastPercent) return;
  lastPercent = percent;
  postMessage({ id: current, progress: percent });
};

// A file's bytes copied into the module's memory a slice at a time, so that a photo-sized file
// is never held twice outside it. Returns 0 when the memory cannot take it.
async function copyIn(file) {
  const pointer = Module._malloc(Math.max(file.size, 1));
  if (pointer === 0) return 0;
  const slice = 16 << 20;
  try {
    for (let at = 0; at < file.size; at += slice) {
      const part = new Uint8Array(await file.slice(at, at + slice).arrayBuffer());
      HEAPU8.set(part, pointer + at);
    }
  } catch (error) {
    Module._free(pointer);
    throw error;
  }
  return pointer;
}

function withText(text, call) {
  const size = lengthBytesUTF8(text) + 1;
  const pointer = Module._malloc(size);
  stringToUTF8(text, pointer, size);
  try {
    return call(pointer);
  } finally {
    Module._free(pointer);
  }
}

function reply() {
  const answer = {
    status: Module._ph_reply_status(),
    message: UTF8ToString(Module._ph_reply_message()),
    width: Module._ph_reply_width(),
    height: Module._ph_reply_height(),
    info: UTF8ToString(Module._ph_reply_info()),
    capacity: UTF8ToString(Module._ph_reply_capacity()),
    room: Module._ph_reply_room(),
    name: UTF8ToString(Module._ph_reply_name()),
  };
  const size = Module._ph_reply_size();
  const transfer = [];
  if (answer.status === 0 && size > 0) {
    const data = Module._ph_reply_data();
    answer.bytes = HEAPU8.slice(data, data + size).buffer;
    transfer.push(answer.bytes);
  } else if (answer.status === 0) {
    answer.bytes = new ArrayBuffer(0);
  }
  Module._ph_reply_clear();
  return [answer, transfer];
}

// A file too large for the module's memory is refused with the binding's own message, which the
// decode reports for a picture beyond the page's limits.
const kNoMemory = 'Der Browser stellt dieser Seite nicht genug Speicher für das Bild bereit.';

async function picture(request) {
  const pointer = await copyIn(request.file);
  if (pointer === 0) return [{ status: 1, message: kNoMemory }, []];
  try {
    withText(request.file.name, (name) => Module._ph_picture(pointer, request.file.size, name));
  } finally {
    Module._free(pointer);
  }
  return reply();
}

function describe(request) {
  withText(request.name, (name) =>
    Module._ph_describe_file(request.size, name, request.width, request.height));
  return reply();
}

async function hide(request) {
  const carrier = request.carrier ? await copyIn(request.carrier) : 0;
  if (request.carrier && carrier === 0) return [{ status: 1, message: kNoMemory }, []];
  const file = request.file;
  // ph_hide_check frees the carrier's bytes.
  const status = withText(request.password, (password) =>
    withText(request.carrier ? request.carrier.name : '', (carrierName) =>
      withText(file ? file.name : '', (fileName) =>
        Module._ph_hide_check(carrier, request.carrier ? request.carrier.size : 0,
                              carrierName, file ? file.size : -1, fileName, password))));
  if (status !== 0) return reply();
  const bytes = await copyIn(file);
  if (bytes === 0) return [{ status: 1, message: kNoMemory }, []];
  try {
    Module._ph_hide_walk(bytes, file.size);
  } finally {
    Module._free(bytes);
  }
  return reply();
}

async function restore(request) {
  const picture = request.picture ? await copyIn(request.picture) : 0;
  if (request.picture && picture === 0) return [{ status: 1, message: kNoMemory }, []];
  // ph_restore frees the picture's bytes.
  withText(request.password, (password) =>
    withText(request.picture ? request.picture.name : '', (name) =>
      Module._ph_restore(picture, request.picture ? request.picture.size : 0, name, password)));
  return reply();
}

const operations = { picture, describe, hide, restore };

async function handle(request) {
  current = request.id;
  lastPercent = -1;
  try {
    const [answer, transfer] = await operations[request.op](request);
    answer.id = request.id;
    postMessage(answer, transfer);
  } catch (error) {
    // The module stopped (or a file could not be read): the page reports it and starts a
    // fresh worker.
    postMessage({ id: request.id, status: 2, message: String(error && error.message || error),
                  fatal: true });
  }
}

// One request at a time, in the order they came.
let queue = Promise.resolve();
self.onmessage = (event) => {
  if (!ready) {
    waiting.push(event.data);
    return;
  }
  queue = queue.then(() => handle(event.data));
};

Module.onRuntimeInitialized = () => {
  ready = true;
  for (const request of waiting.splice(0)) queue = queue.then(() => handle(request));
  postMessage({ ready: true });
};
