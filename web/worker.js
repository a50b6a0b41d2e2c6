// The worker's side of the page: takes requests one at a time, runs them through the module's
// ph_* calls and answers each with the reply; progress of a walk goes out as it happens. Files
// are read synchronously (FileReaderSync), so a command is one call into the module.

let ready = false;
const waiting = [];
// The request being worked on, for the walk's progress reports.
let current = null;
let lastPercent = -1;

Module.onWalkRow = (y, height) => {
  const percent = height > 0 ? Math.floor((100 * y) / height) : 0;
  if (percent === lastPercent) return;
  lastPercent = percent;
  postMessage({ id: current, progress: percent });
};

// Copies `size` bytes of a file into the module's memory at `into`, a slice at a time so that a
// photo-sized file is never held twice outside it; the bytes copied, or -1 when the browser
// could not read the file (it changed or vanished since it was chosen).
function readInto(file, into, size) {
  const reader = new FileReaderSync();
  const slice = 16 << 20;
  const end = Math.min(size, file.size);
  try {
    for (let at = 0; at < end; at += slice) {
      const part = reader.readAsArrayBuffer(file.slice(at, Math.min(at + slice, end)));
      HEAPU8.set(new Uint8Array(part), into + at);
    }
  } catch (error) {
    return -1;
  }
  return end;
}

// The file to hide, read when the road asks for its bytes.
let hideFile = null;
Module.readHideFile = (into, size) => readInto(hideFile, into, size);

// Why a file did not come into the module's memory; its message is in the module's reply.
class NotCopied extends Error {}

// A file's bytes in the module's memory (malloc'ed). When they do not fit there, or the browser
// cannot read the file, the module's reply holds the message and NotCopied is thrown.
function copyIn(file) {
  const pointer = Module._malloc(Math.max(file.size, 1));
  if (pointer === 0) {
    Module._ph_no_memory();
    throw new NotCopied();
  }
  if (readInto(file, pointer, file.size) < 0) {
    Module._free(pointer);
    withText(file.name, (name) => Module._ph_unreadable(name));
    throw new NotCopied();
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
    note: UTF8ToString(Module._ph_reply_note()),
  };
  if (answer.status === 0) {
    // One copy, out of the module's memory into the browser's own storage for the download.
    const data = Module._ph_reply_data();
    const rows = Module._ph_reply_rows();
    answer.blob = new Blob([HEAPU8.subarray(data, data + Module._ph_reply_size()),
                            HEAPU8.subarray(rows, rows + Module._ph_reply_rows_size())],
                           { type: 'application/octet-stream' });
  }
  Module._ph_reply_clear();
  return answer;
}

function picture(request) {
  const pointer = copyIn(request.file);
  try {
    withText(request.file.name, (name) =>
      Module._ph_picture(pointer, request.file.size, name, request.keepAs || 0));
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

function hide(request) {
  // The carrier decoded when it was chosen serves without a second read.
  const kept = request.carrier && request.carrierNumber &&
               Module._ph_kept_carrier() === request.carrierNumber;
  const carrier = request.carrier && !kept ? copyIn(request.carrier) : 0;
  hideFile = request.file;
  try {
    // ph_hide frees the carrier's bytes.
    withText(request.password, (password) =>
      withText(request.carrier ? request.carrier.name : '', (carrierName) =>
        withText(hideFile ? hideFile.name : '', (fileName) =>
          Module._ph_hide(carrier, request.carrier ? request.carrier.size : 0, carrierName,
                          request.carrierNumber || 0, hideFile ? hideFile.size : -1, fileName,
                          password))));
  } finally {
    hideFile = null;
  }
  return reply();
}

function restore(request) {
  const picture = request.picture ? copyIn(request.picture) : 0;
  // ph_restore frees the picture's bytes.
  withText(request.password, (password) =>
    withText(request.picture ? request.picture.name : '', (name) =>
      Module._ph_restore(picture, request.picture ? request.picture.size : 0, name, password)));
  return reply();
}

const operations = { picture, describe, hide, restore };

function handle(request) {
  current = request.id;
  lastPercent = -1;
  let answer;
  try {
    answer = operations[request.op](request);
  } catch (error) {
    if (error instanceof NotCopied) {
      answer = reply();
    } else {
      // The module stopped: the page says so and starts a fresh worker.
      answer = { status: 2, message: String((error && error.message) || error), fatal: true };
    }
  }
  answer.id = request.id;
  postMessage(answer);
}

self.onmessage = (event) => {
  if (ready) {
    handle(event.data);
  } else {
    waiting.push(event.data);
  }
};

// A module that cannot start (in a browser without WebAssembly's vector instructions, say): the
// page says so instead of waiting for it.
Module.onAbort = () => {
  if (!ready) postMessage({ failed: true });
};

Module.onRuntimeInitialized = () => {
  ready = true;
  for (const request of waiting.splice(0)) handle(request);
  postMessage({ ready: true });
};
