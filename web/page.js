// The page: the window's two pages in the browser. Every file stays in this browser; the
// worker runs the engine (pixelhort-worker.js) so that the page stays responsive.
//
// A classic script, not a module: browsers load no module script and start no worker from a
// file on disk, and the page must work opened from there.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);

  // The page's own texts; the tool's messages and labels come from the engine's module.
  const kNoFile = 'keine Datei gewählt';
  const kNoPicture = 'kein Bild gewählt';
  const kNoDecoy = 'keine Tarndatei gewählt';
  const kNoModule = 'Diese Seite kann ihr WebAssembly-Modul nicht starten. Sie braucht einen ' +
    'aktuellen Browser mit WebAssembly und Web Workern.';
  const kModuleStopped = (detail) => 'Das WebAssembly-Modul dieser Seite ist unerwartet ' +
    'abgebrochen (' + detail + '); die Seite hat es neu gestartet. Bitte versuchen Sie es noch ' +
    'einmal.';
  const kFallbackName = 'wiederhergestellte-datei';
  const kDerivingKey = 'Der Schlüssel wird aus dem Passwort abgeleitet (Argon2id) …';
  const kAppTitle = 'Pixelhort';
  const kMessageTitle = 'Fehler';

  // ---- The worker ------------------------------------------------------------------------

  let worker = null;
  let workerUrl = '';
  // Whether a module has started here: one that never starts is not started again and again.
  let started = false;
  let nextId = 1;
  const pending = new Map();

  function startWorker() {
    // The worker's script is the text of functions of scripts the page has loaded itself (a
    // worker started from a file path is refused when the page is opened from disk):
    // libsodium.js first, then the module that uses it.
    const sodium = typeof pixelhortSodium === 'function' ? '(' + pixelhortSodium + ')();\n' : '';
    const source = sodium + '(' + pixelhortWorker.toString() + ')();';
    workerUrl = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    worker = new Worker(workerUrl);
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.ready) {
        URL.revokeObjectURL(workerUrl);
        started = true;
        document.body.dataset.ready = 'true';
        return;
      }
      if (message.failed) {
        cannotStart();
        return;
      }
      if ('progress' in message) {
        $('Progress').value = message.progress;
        return;
      }
      if ('phase' in message) {
        showPhase(message.phase);
        return;
      }
      const resolve = pending.get(message.id);
      pending.delete(message.id);
      if (message.fatal) {
        restartWorker();
        message.message = kModuleStopped(message.message);
      }
      if (resolve) resolve(message);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      if (started) {
        failAll(kNoModule);
      } else {
        cannotStart();
      }
    };
  }

  // The module does not start in this browser: every call, now and later, gets the message.
  function cannotStart() {
    worker.terminate();
    worker = null;
    const waiting = [...pending.values()];
    pending.clear();
    for (const resolve of waiting) resolve({ status: 2, message: kNoModule });
    if (waiting.length === 0) showBox(2, kNoModule);
  }

  function restartWorker() {
    worker.terminate();
    startWorker();
  }

  // Every waiting call ends with the message, and a fresh worker takes the next ones.
  function failAll(text) {
    const waiting = [...pending.values()];
    pending.clear();
    restartWorker();
    for (const resolve of waiting) resolve({ status: 2, message: text });
    if (waiting.length === 0) showBox(2, text);
  }

  function call(op, args) {
    if (!worker) return Promise.resolve({ status: 2, message: kNoModule });
    return new Promise((resolve) => {
      const id = nextId++;
      pending.set(id, resolve);
      worker.postMessage(Object.assign({ id, op }, args));
    });
  }

  // The key derivation reports no steps of its own: while it runs the bar shows work going on
  // without a figure, and a line says what happens.
  function showPhase(phase) {
    const bar = $('Progress');
    if (phase === 'key') {
      bar.removeAttribute('value');
      $('Phase').textContent = kDerivingKey;
    } else {
      bar.value = 0;
      $('Phase').textContent = '';
    }
  }

  // ---- Messages --------------------------------------------------------------------------

  let boxClosed = null;

  // A tool message (status 1) is titled "Fehler", a run-time error (status 2) carries the
  // application's title, as the window's two kinds of box.
  function showBox(status, text) {
    $('BoxTitle').textContent = status === 1 ? kMessageTitle : kAppTitle;
    $('BoxText').textContent = text;
    document.body.dataset.message = text;
    const box = $('Box');
    if (!box.open) box.showModal();
    $('BoxOk').focus();
    return new Promise((resolve) => { boxClosed = resolve; });
  }

  $('BoxOk').addEventListener('click', () => $('Box').close());
  $('Box').addEventListener('close', () => {
    delete document.body.dataset.message;
    if (boxClosed) boxClosed();
    boxClosed = null;
  });

  // ---- The path fields -------------------------------------------------------------------

  const state = {
    hideFile: null,  // the File to hide
    carrier: null,   // { file, width, height, number, jpeg }: number names it kept in the
                     // worker; jpeg: a JPEG photo whose coefficients take a stealth file
    restore: null,   // the File to restore from
    decoy: null,     // { file, sealBytes }: the decoy and what its seal takes of the room
  };

  // Whether the next hide takes the decoy: the stealth way with its box ticked.
  function decoyWanted() {
    return $('Stealth').checked && $('Decoy').checked;
  }

  // The decoy's seal, for the capacity beside it; 0 when no decoy is hidden.
  function decoyBytes() {
    return decoyWanted() && state.decoy ? state.decoy.sealBytes : 0;
  }

  function setText(id, text) { $(id).textContent = text; }

  async function describeCapacity() {
    const file = state.hideFile;
    const carrier = state.carrier;
    const decoy = state.decoy;
    const output = $('Format').value;
    const answer = await call('describe', {
      size: file ? file.size : 0,
      name: file ? file.name : '',
      width: carrier ? carrier.width : 0,
      height: carrier ? carrier.height : 0,
      sealed: $('Seal').checked,
      stealth: $('Stealth').checked,
      carrierNumber: carrier ? carrier.number : 0,
      output,
      decoyBytes: decoyBytes(),
    });
    if (state.hideFile !== file || state.carrier !== carrier || state.decoy !== decoy) return;
    if (file) setText('FileInfo', answer.info);
    setText('BitmapKap', carrier ? answer.capacity : '');
    // Beside the format choice: about how large a lossy carrier's picture will be in it, and
    // which choice that figure is for (an answer to an earlier choice may come first).
    setText('OutputSize', carrier ? answer.outputSize : '');
    $('OutputSize').dataset.output = output;
  }

  async function takeHideFile(file) {
    state.hideFile = file;
    setText('HideFileName', file.name);
    await describeCapacity();
  }

  // Loads a picture for a field; a picture that does not load leaves the field empty. A
  // carrier is kept decoded in the worker under `keepAs` for the next hide.
  async function takePicture(file, nameId, infoId, keepAs) {
    setText(nameId, file.name);
    // A carrier is measured beside the decoy chosen too, should that be hidden with it.
    const answer = await call('picture', {
      file, keepAs, decoyBytes: keepAs > 0 && state.decoy ? state.decoy.sealBytes : 0 });
    if (answer.status !== 0) {
      setText(nameId, kNoPicture);
      setText(infoId, '');
      await showBox(answer.status, answer.message);
      return null;
    }
    setText(infoId, answer.info);
    return answer;
  }

  let nextCarrier = 1;

  async function takeCarrier(file) {
    state.carrier = null;
    setText('BitmapKap', '');
    setText('OutputSize', '');
    const number = nextCarrier++;
    const answer = await takePicture(file, 'HideBMPName', 'BitmapInfo', number);
    if (!answer) {
      $('HideBMP').value = '';
      updateOutputs();
      return;
    }
    state.carrier = { file, width: answer.width, height: answer.height, number,
                      jpeg: answer.jpeg };
    updateOutputs();
    await describeCapacity();
  }

  // A decoy is read when chosen, for its size line and its seal's bytes, and the chosen carrier
  // is measured beside it; a decoy that cannot be read leaves the field empty.
  async function takeDecoy(file) {
    state.decoy = null;
    setText('DecoyFileName', file.name);
    setText('DecoyInfo', '');
    const carrier = state.carrier;
    const answer = await call('decoy', {
      file,
      carrier: carrier ? carrier.file : null,
      carrierNumber: carrier ? carrier.number : 0,
      carrierJpeg: carrier ? carrier.jpeg : false,
    });
    if (answer.status !== 0) {
      setText('DecoyFileName', kNoDecoy);
      $('DecoyFile').value = '';
      await describeCapacity();
      await showBox(answer.status, answer.message);
      return;
    }
    setText('DecoyInfo', answer.info);
    state.decoy = { file, sealBytes: answer.room };
    await describeCapacity();
  }

  // The decoy's controls show only under the stealth way, its file and passwords only while
  // its box is ticked.
  function updateDecoy() {
    $('DecoyOptions').hidden = !$('Stealth').checked;
    $('DecoyFields').hidden = !$('Decoy').checked;
  }

  // The stealth way always seals, and writes a JPEG only into a JPEG photo's own coefficients:
  // when that becomes possible the page chooses it, so that a photo stays a photo; hidden into
  // its pixels as a lossless picture instead, it would be easier to detect.
  let jpegPossible = false;
  // The seal check box as the user left it: under the stealth way it shows sealed.
  let sealChosen = false;

  function updateOutputs() {
    const stealth = $('Stealth').checked;
    const seal = $('Seal');
    if (stealth && !seal.disabled) {
      sealChosen = seal.checked;
      seal.checked = true;
    } else if (!stealth && seal.disabled) {
      seal.checked = sealChosen;
    }
    seal.disabled = stealth;
    const possible = stealth && state.carrier !== null && state.carrier.jpeg;
    const format = $('Format');
    format.querySelector('option[value="jpeg"]').disabled = !possible;
    if (possible && !jpegPossible) format.value = 'jpeg';
    if (!possible && format.value === 'jpeg') format.value = 'png';
    jpegPossible = possible;
  }

  async function takeRestorePicture(file) {
    state.restore = null;
    const answer = await takePicture(file, 'reFileName', 'reInfo', -1);
    if (!answer) {
      $('reFile').value = '';
      return;
    }
    state.restore = file;
  }

  const takers = { HideFile: takeHideFile, HideBMP: takeCarrier, DecoyFile: takeDecoy,
                   reFile: takeRestorePicture };

  // Files chosen or dropped while the page works (a carrier still loading, a command running),
  // the last one per field, taken in turn once that work is done.
  const queued = new Map();

  // A file chosen or dropped: taken at once, or once the page is free.
  async function take(field, file) {
    if (!file) return;
    if (busy) {
      queued.delete(field);
      queued.set(field, file);
      return;
    }
    await runBusy(() => takers[field](file));
  }

  // Takes the files that came while the page worked, in the order they came.
  async function takeQueued() {
    while (queued.size > 0) {
      const [field, file] = queued.entries().next().value;
      queued.delete(field);
      await takers[field](file);
    }
  }

  for (const field of Object.keys(takers)) {
    const input = $(field);
    input.addEventListener('change', () => take(field, input.files[0]));
  }

  // A file dropped onto a path group is taken as its picker takes a chosen one. Dropped
  // anywhere else, a file is refused rather than opened in place of the page.
  for (const group of document.querySelectorAll('fieldset[data-field]')) {
    group.addEventListener('dragover', (event) => {
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
      group.classList.add('over');
    });
    group.addEventListener('dragleave', () => group.classList.remove('over'));
    group.addEventListener('drop', (event) => {
      event.preventDefault();
      event.stopPropagation();
      group.classList.remove('over');
      const files = event.dataTransfer.files;
      if (files.length > 0) take(group.dataset.field, files[0]);
    });
  }
  for (const type of ['dragover', 'drop']) {
    document.addEventListener(type, (event) => {
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'none';
    });
  }

  // ---- The commands ----------------------------------------------------------------------

  let busy = false;

  async function runBusy(work) {
    busy = true;
    document.body.dataset.busy = 'true';
    for (const control of document.querySelectorAll('button.run, input.file')) {
      control.disabled = true;
    }
    try {
      await work();
      await takeQueued();
    } finally {
      for (const control of document.querySelectorAll('button.run, input.file')) {
        control.disabled = false;
      }
      busy = false;
      delete document.body.dataset.busy;
    }
  }

  let downloadUrl = '';

  // Offers the result as a download under the name and keeps a link to them.
  function offer(blob, name, note) {
    if (downloadUrl) URL.revokeObjectURL(downloadUrl);
    downloadUrl = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = downloadUrl;
    link.download = name;
    link.textContent = name;
    link.id = 'Download';
    const result = $('Result');
    result.replaceChildren('Fertig. Heruntergeladen: ', link);
    if (note) {
      const why = document.createElement('span');
      why.id = 'Note';
      why.textContent = ' ' + note;
      result.append(why);
    }
    link.click();
  }

  async function command(op, args) {
    $('Result').textContent = '';
    $('Progress').value = 0;
    const start = performance.now();
    const answer = await call(op, args);
    // How long the command took, from the press to its result, for the benchmark.
    document.body.dataset.commandMs = String(Math.round(performance.now() - start));
    showPhase('walk');
    if (answer.status !== 0) {
      await showBox(answer.status, answer.message);
      return;
    }
    offer(answer.blob, answer.name || kFallbackName, answer.note);
  }

  $('Button1').addEventListener('click', () => {
    if (busy) return;
    runBusy(() => command('hide', {
      carrier: state.carrier ? state.carrier.file : null,
      carrierNumber: state.carrier ? state.carrier.number : 0,
      file: state.hideFile,
      password: $('PW').value,
      output: $('Format').value,
      sealed: $('Seal').checked,
      stealth: $('Stealth').checked,
      decoyWanted: decoyWanted(),
      decoy: state.decoy ? state.decoy.file : null,
      decoyPassword: $('DecoyPW').value,
      decoyRepeat: $('DecoyPW2').value,
    }));
  });

  // Sealing, the stealth way and (for it) the written format change what fits: the capacity
  // label follows them, and the size beside the format choice follows the format and the way.
  $('Seal').addEventListener('change', () => {
    if (!busy) describeCapacity();
  });
  $('Stealth').addEventListener('change', () => {
    updateOutputs();
    updateDecoy();
    if (!busy) describeCapacity();
  });
  $('Decoy').addEventListener('change', () => {
    updateDecoy();
    if (!busy) describeCapacity();
  });
  $('Format').addEventListener('change', () => {
    if (!busy) describeCapacity();
  });

  $('Button3').addEventListener('click', () => {
    if (busy) return;
    runBusy(() => command('restore', { picture: state.restore, password: $('rePW').value }));
  });

  // ---- The tabs --------------------------------------------------------------------------

  const tabs = [$('TabSheet1'), $('TabSheet2')];

  function select(tab, focus) {
    for (const other of tabs) {
      const selected = other === tab;
      other.setAttribute('aria-selected', String(selected));
      other.tabIndex = selected ? 0 : -1;
      $(other.getAttribute('aria-controls')).hidden = !selected;
    }
    if (focus) tab.focus();
  }

  tabs.forEach((tab, index) => {
    tab.addEventListener('click', () => select(tab, false));
    tab.addEventListener('keydown', (event) => {
      const moves = { ArrowRight: 1, ArrowLeft: -1, Home: -index, End: tabs.length - 1 - index };
      if (!(event.key in moves)) return;
      event.preventDefault();
      select(tabs[(index + moves[event.key] + tabs.length) % tabs.length], true);
    });
  });

  // ---- Start -----------------------------------------------------------------------------

  setText('HideFileName', kNoFile);
  updateDecoy();

  // Tests only: every keyed hide after this draws the byte `fill` where it draws random ones,
  // so that a test compares the page's pictures byte for byte with the hiding layer's. Nothing
  // on the page calls it.
  window.pixelhortFixRandomness = (fill) => call('fix', { fill });

  try {
    startWorker();
  } catch (error) {
    showBox(2, kNoModule);
  }
})();
