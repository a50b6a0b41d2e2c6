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

// ---- libsodium.js, for sealed files -----------------------------------------------------
// It runs beside the module (sodium.js, started before this script); the seal's calls into
// libsodium come here (web/sodium/bridge.cpp), and their bytes are copied into its memory, the
// library's function runs, and the results are copied back and wiped there.

let sodium = null;

function sodiumStart() {
  const library = self.libsodium;
  if (!library || !library.ready) return Promise.resolve();
  return library.ready.then(() => {
    if (library._sodium_init() >= 0) sodium = library;
  }, () => {});
}

Module.sodiumReady = () => sodium !== null;

// Runs `call` with each of `parts` ([pointer here, size, copy in, copy back]) at a place in
// libsodium's memory (0 for a null pointer); what it returns is the call's.
function inSodium(parts, call) {
  const places = parts.map(([at, size]) => (at === 0 ? 0 : sodium._malloc(Math.max(size, 1))));
  try {
    if (places.some((place, i) => parts[i][0] !== 0 && place === 0)) return -1;
    parts.forEach(([at, size, copyIn], i) => {
      if (copyIn && at !== 0) sodium.HEAPU8.set(HEAPU8.subarray(at, at + size), places[i]);
    });
    const result = call(...places);
    parts.forEach(([at, size, , copyBack], i) => {
      if (copyBack && at !== 0) HEAPU8.set(sodium.HEAPU8.subarray(places[i], places[i] + size), at);
    });
    return result;
  } finally {
    places.forEach((place, i) => {
      if (place !== 0) {
        sodium.HEAPU8.fill(0, place, place + parts[i][1]);
        sodium._free(place);
      }
    });
  }
}

Module.sodiumRandom = (into, size) => {
  for (let at = 0; at < size; at += 65536) {
    crypto.getRandomValues(HEAPU8.subarray(into + at, into + Math.min(size, at + 65536)));
  }
};

// Argon2id, the one long step that reports no progress of its own: the page is told that it
// runs, and shows its progress as running.
Module.sodiumPwhash = (out, outLength, password, passwordLength, salt, passes, memory, alg) => {
  postMessage({ id: current, phase: 'key' });
  try {
    return inSodium([[out, outLength, false, true], [password, passwordLength, true, false],
                     [salt, 16, true, false]],
                    (o, p, s) => sodium._crypto_pwhash(o, outLength, 0, p, passwordLength, 0, s,
                                                       passes >>> 0, 0, memory >>> 0, alg));
  } finally {
    lastPercent = -1;
    postMessage({ id: current, phase: 'walk' });
  }
};

Module.sodiumGenerichash = (out, outLength, input, inputLength, key, keyLength) =>
  inSodium([[out, outLength, false, true], [input, inputLength >>> 0, true, false],
            [key, keyLength, true, false]],
           (o, i, k) => sodium._crypto_generichash(o, outLength, i, inputLength >>> 0, 0, k,
                                                   keyLength));

const kHashStateBytes = 384;

Module.sodiumGenerichashInit = (state, key, keyLength, outLength) =>
  inSodium([[state, kHashStateBytes, false, true], [key, keyLength, true, false]],
           (s, k) => sodium._crypto_generichash_init(s, k, keyLength, outLength));

Module.sodiumGenerichashUpdate = (state, input, inputLength) =>
  inSodium([[state, kHashStateBytes, true, true], [input, inputLength, true, false]],
           (s, i) => sodium._crypto_generichash_update(s, i, inputLength, 0));

Module.sodiumGenerichashFinal = (state, out, outLength) =>
  inSodium([[state, kHashStateBytes, true, true], [out, outLength, false, true]],
           (s, o) => sodium._crypto_generichash_final(s, o, outLength));

const kStateBytes = 52;

Module.sodiumStreamInitPull = (state, header, key) =>
  inSodium([[state, kStateBytes, false, true], [header, 24, true, false], [key, 32, true, false]],
           (s, h, k) => sodium._crypto_secretstream_xchacha20poly1305_init_pull(s, h, k));

Module.sodiumStreamPush = (state, c, m, mLength, ad, adLength, tag) =>
  inSodium([[state, kStateBytes, true, true], [c, mLength + 17, false, true],
            [m, mLength, true, false], [ad, adLength, true, false]],
           (s, cc, mm, a) => sodium._crypto_secretstream_xchacha20poly1305_push(
             s, cc, 0, mm, mLength, 0, a, adLength, 0, tag));

Module.sodiumStreamPull = (state, m, tag, c, cLength, ad, adLength) =>
  inSodium([[state, kStateBytes, true, true], [m, cLength - 17, false, true], [tag, 1, false, true],
            [c, cLength, true, false], [ad, adLength, true, false]],
           (s, mm, t, cc, a) => sodium._crypto_secretstream_xchacha20poly1305_pull(
             s, mm, 0, t, cc, cLength, 0, a, adLength, 0));

// Stealth's calls: the subkeys, the header's authenticated encryption and the key streams.
Module.sodiumKdf = (subkey, length, idLow, idHigh, context, key) =>
  inSodium([[subkey, length, false, true], [context, 8, true, false], [key, 32, true, false]],
           (s, c, k) => sodium._crypto_kdf_derive_from_key(s, length, idLow, idHigh, c, k));

Module.sodiumAeadEncrypt = (c, m, mLength, ad, adLength, npub, key) =>
  inSodium([[c, mLength + 16, false, true], [m, mLength, true, false],
            [ad, adLength, true, false], [npub, 24, true, false], [key, 32, true, false]],
           (cc, mm, a, n, k) => sodium._crypto_aead_xchacha20poly1305_ietf_encrypt(
             cc, 0, mm, mLength, 0, a, adLength, 0, 0, n, k));

Module.sodiumAeadDecrypt = (m, c, cLength, ad, adLength, npub, key) =>
  inSodium([[m, cLength - 16, false, true], [c, cLength, true, false],
            [ad, adLength, true, false], [npub, 24, true, false], [key, 32, true, false]],
           (mm, cc, a, n, k) => sodium._crypto_aead_xchacha20poly1305_ietf_decrypt(
             mm, 0, 0, cc, cLength, 0, a, adLength, 0, n, k));

// One piece of a ChaCha20 (8-byte nonce), IETF ChaCha20 (12-byte nonce, a 32-bit block
// counter) or XChaCha20 (24-byte nonce) stream, from 64-byte block `block` on, xored into the
// bytes in place.
Module.sodiumStreamXor = (bytes, size, nonce, nonceSize, block, key) => {
  const low = block >>> 0;
  const high = Math.floor(block / 4294967296) >>> 0;
  if (nonceSize === 12 && high !== 0) return -1;
  const xor = nonceSize === 24 ? (b, n, k) => sodium._crypto_stream_xchacha20_xor_ic(
                                   b, b, size, 0, n, low, high, k)
            : nonceSize === 12 ? (b, n, k) => sodium._crypto_stream_chacha20_ietf_xor_ic(
                                   b, b, size, 0, n, low, k)
                               : (b, n, k) => sodium._crypto_stream_chacha20_xor_ic(
                                   b, b, size, 0, n, low, high, k);
  return inSodium([[bytes, size, true, true], [nonce, nonceSize, true, false],
                   [key, 32, true, false]], xor);
};

// ---- Files -------------------------------------------------------------------------------

// The file to hide, read when the hiding layer asks for its bytes.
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
    jpeg: Module._ph_reply_jpeg() !== 0,
    name: UTF8ToString(Module._ph_reply_name()),
    note: UTF8ToString(Module._ph_reply_note()),
    outputSize: UTF8ToString(Module._ph_reply_output_size()),
  };
  if (answer.status === 0) {
    // One copy, out of the module's memory into the browser's own storage for the download.
    const data = Module._ph_reply_data();
    answer.blob = new Blob([HEAPU8.subarray(data, data + Module._ph_reply_size())],
                           { type: 'application/octet-stream' });
  }
  Module._ph_reply_clear();
  return answer;
}

function picture(request) {
  const pointer = copyIn(request.file);
  try {
    withText(request.file.name, (name) =>
      Module._ph_picture(pointer, request.file.size, name, request.keepAs || 0,
                         request.decoyBytes || 0));
    // (keepAs: a positive number keeps a carrier, -1 marks a picture to restore from;
    // decoyBytes: the seal of the decoy chosen, whose room beside it is noted too.)
  } finally {
    Module._free(pointer);
  }
  return reply();
}

// A decoy chosen: its size line and its seal's bytes; with a carrier chosen, what that holds
// beside it is noted for the capacity label. The carrier's file is read again only where the
// module needs it: for a JPEG's coefficients, or pixels no longer kept since a hide used them.
function decoy(request) {
  const pointer = copyIn(request.file);
  try {
    withText(request.file.name, (name) => Module._ph_decoy(pointer, request.file.size, name));
  } finally {
    Module._free(pointer);
  }
  const answer = reply();
  if (answer.status !== 0 || !request.carrier) return answer;
  const again = request.carrierJpeg || Module._ph_kept_carrier() !== request.carrierNumber;
  let carrier = 0;
  try {
    carrier = again ? copyIn(request.carrier) : 0;
    // ph_decoy_room frees the carrier's bytes.
    withText(request.carrier.name, (name) =>
      Module._ph_decoy_room(carrier, again ? request.carrier.size : 0, name,
                            request.carrierNumber, answer.room));
  } catch (error) {
    if (!(error instanceof NotCopied)) throw error;
  }
  // A carrier that does not read again leaves the figure unknown; the hide says why.
  Module._ph_reply_clear();
  return answer;
}

// The written formats and the ways of hiding as the module numbers them.
const kOutputs = { png: 0, bmp: 1, webp: 2, jpeg: 3 };
const way = (request) => (request.stealth ? 2 : request.sealed ? 1 : 0);

function describe(request) {
  withText(request.name, (name) =>
    Module._ph_describe_file(request.size, name, request.width, request.height, way(request),
                             request.carrierNumber || 0, kOutputs[request.output] || 0,
                             request.decoyBytes || 0));
  return reply();
}

function hide(request) {
  // The carrier decoded when it was chosen serves without a second read; a JPEG written as
  // JPEG is read again, for its coefficients.
  const kept = request.carrier && request.carrierNumber && request.output !== 'jpeg' &&
               Module._ph_kept_carrier() === request.carrierNumber;
  // The decoy is read whole, before the carrier, whose bytes are then the last to come in.
  const decoyWanted = Boolean(request.decoyWanted && request.stealth);
  const decoyFile = decoyWanted ? request.decoy : null;
  const decoyBytes = decoyFile ? copyIn(decoyFile) : 0;
  let carrier = 0;
  try {
    carrier = request.carrier && !kept ? copyIn(request.carrier) : 0;
  } catch (error) {
    if (decoyBytes) Module._free(decoyBytes);
    throw error;
  }
  hideFile = request.file;
  try {
    // ph_hide frees the carrier's and the decoy's bytes.
    withText(request.password, (password) =>
      withText(request.carrier ? request.carrier.name : '', (carrierName) =>
        withText(hideFile ? hideFile.name : '', (fileName) =>
          withText(decoyFile ? decoyFile.name : '', (decoyName) =>
            withText(request.decoyPassword || '', (decoyPassword) =>
              withText(request.decoyRepeat || '', (decoyRepeat) =>
                Module._ph_hide(carrier, request.carrier ? request.carrier.size : 0, carrierName,
                                request.carrierNumber || 0, hideFile ? hideFile.size : -1,
                                fileName, password, kOutputs[request.output] || 0, way(request),
                                decoyWanted ? 1 : 0, decoyBytes, decoyFile ? decoyFile.size : 0,
                                decoyName, decoyPassword, decoyRepeat)))))));
  } finally {
    hideFile = null;
  }
  return reply();
}

// Tests: fixed bytes where hiding draws random ones (ph_fix_randomness).
function fix(request) {
  Module._ph_fix_randomness(request.fill);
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

const operations = { picture, decoy, describe, hide, restore, fix };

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

// Ready once the module and libsodium.js have both started; a libsodium.js that does not
// start leaves the page working without seals, which then say so.
Module.onRuntimeInitialized = () => {
  sodiumStart().then(() => {
    ready = true;
    for (const request of waiting.splice(0)) handle(request);
    postMessage({ ready: true });
  });
};
