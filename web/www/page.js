// The page's own side: it draws what the core (orla-tessa-web.wasm, the program's engines compiled
// to WebAssembly) shows, and is the core's USB: it finds the instrument through WebUSB, refuses any
// device that is not the maker's without opening it, identifies it with the control transfers the
// program sends, carries the packets over the bulk pipes with one read outstanding, and follows the
// instrument's restarts through the browser's disconnect and connect events, by serial number.
'use strict';

const OrlaTessaPage = (() => {
  // The maker's name in the instrument's manufacturer string, read from the system without opening
  // the device; a vendor id the build lists counts as the maker's too.
  const kMaker = 'Morvik AB';
  const kVendorSpecificClass = 0xff;
  // The instrument's "Main" interface: product id 4, interface kind 0.
  const kProductId = 4;
  const kMainInterfaceKind = 0;
  // One bulk IN read outstanding, of the program's size.
  const kBulkReadSize = 49152;
  // The requests of the identification (the program's usb/USBDriverInterface.h and
  // platform/DriverRequests.h): standard GET_DESCRIPTOR, and the maker's vendor requests.
  const kGetDescriptor = 6;
  const kDescriptorDevice = 0x0100;
  const kDescriptorString = 0x0300;
  const kLanguageEnglishUS = 0x0409;
  const kDeviceDescriptorSize = 18;
  const kDeviceRequest = { vendorValue0: 0, vendorValue1: 1, firmwareKind: 2, buildKind: 3, firmwareVersion: 4,
                           firmwareBuild: 5, maxPacketSize: 8 };
  const kInterfaceRequest = { description: 6, kind: 9 };
  const kInterfaceDescriptionSize = 255;
  const kSmallestPacketSize = 18;
  // A transfer that fails as the instrument leaves the bus (its restarts, an unplug) is the
  // leaving's doing: the browser cancels it a moment before its disconnect event comes. Such a
  // failure is held this long; if the instrument has gone by then, its removal is what the core
  // hears, as the program's port reports a failure that follows the removal no more.
  const kDepartureGraceMs = 500;

  const $ = (id) => document.getElementById(id);
  let core = null;
  let vendorIds = [];
  let device = null; // the instrument open and claimed
  let endpoints = null;
  let serial = null; // the instrument's, once it has been opened: only it is taken again
  let opening = false;
  let wakeLock = null;
  // The update journal (one JSON line per update, written by the core) lives in the browser's
  // storage; the core reads and appends it in its own file system, and each change is kept.
  const kJournalFile = '/orla/state/journal.jsonl';
  const kJournalKey = 'orla-tessa-update.journal';
  let journalKept = null;

  function text(key, argument) {
    return core.ccall('web_text', 'string', ['string', 'string'], [key, argument || '']);
  }

  // What the core shows.
  const ui = {
    show(part, value) {
      switch (part) {
      case 'status': $('status').textContent = value; setTimeout(keepJournal, 0); break;
      case 'version': $('version').textContent = value; break;
      case 'hint': $('hint').textContent = value; break;
      case 'progress': $('gauge').value = Number(value); break;
      case 'update': $('update').disabled = value !== '1'; break;
      }
    },
    confirm(question) { return window.confirm(question); },
    keepAwake(awake) {
      if (awake && !wakeLock && navigator.wakeLock)
        navigator.wakeLock.request('screen').then((lock) => { wakeLock = lock; }, () => {});
      if (!awake && wakeLock) {
        wakeLock.release().catch(() => {});
        wakeLock = null;
      }
    },
    write(id, bytes) { transferOut(id, bytes); },
  };

  function restoreJournal() {
    try {
      core.FS.mkdirTree('/orla/state');
      journalKept = window.localStorage.getItem(kJournalKey);
      if (journalKept)
        core.FS.writeFile(kJournalFile, journalKept);
    } catch (error) {
      journalKept = null; // no storage (a private window): the journal lasts as long as the page
    }
  }

  function keepJournal() {
    try {
      const now = core.FS.readFile(kJournalFile, { encoding: 'utf8' });
      if (now !== journalKept) {
        window.localStorage.setItem(kJournalKey, now);
        journalKept = now;
      }
    } catch (error) {
      // none written yet, or no storage
    }
  }

  function isMakers(d) {
    return d.manufacturerName === kMaker || vendorIds.includes(d.vendorId);
  }

  function reasonOf(error) {
    return error && error.message ? error.message : String(error);
  }

  async function controlIn(d, requestType, recipient, request, value, index, length) {
    const result = await d.controlTransferIn({ requestType, recipient, request, value, index }, length);
    if (result.status !== 'ok' || !result.data)
      return null;
    return new Uint8Array(result.data.buffer, result.data.byteOffset, result.data.byteLength);
  }

  // A vendor request counts only when it returns exactly the bytes asked for (little-endian).
  async function vendorValue(d, recipient, request, index, length) {
    const bytes = await controlIn(d, 'vendor', recipient, request, 0, index, length);
    if (!bytes || bytes.length !== length)
      return null;
    let value = 0;
    for (let i = length - 1; i >= 0; --i)
      value = value * 256 + bytes[i];
    return value;
  }

  // The string descriptor of an index: its length first, then the whole; the text is the low byte
  // of each UTF-16LE unit.
  async function readString(d, index) {
    const value = kDescriptorString | index;
    const head = await controlIn(d, 'standard', 'device', kGetDescriptor, value, kLanguageEnglishUS, 2);
    if (!head || head.length < 1)
      return null;
    const whole = await controlIn(d, 'standard', 'device', kGetDescriptor, value, kLanguageEnglishUS, head[0]);
    if (!whole || whole.length === 0)
      return null;
    let s = '';
    for (let i = 2; i < whole.length; i += 2)
      s += String.fromCharCode(whole[i]);
    return s;
  }

  // The identification, request by request as the program makes it. The interface's own string is
  // left out: WebUSB gives its index only through a configuration-descriptor request the program
  // never sends, and nothing uses it.
  async function identify(d, interfaceNumber) {
    const id = { productId: d.productId, manufacturer: kMaker, product: '', serial: '(unknown)', interfaceKind: 0xffff,
                 description: '(unknown)', maxPacketSize: 0, version: 0xffff, build: 0xffff, kind: 0xffff };
    const descriptor = await controlIn(d, 'standard', 'device', kGetDescriptor, kDescriptorDevice, 0, kDeviceDescriptorSize);
    let indexes = [0, 0, 0];
    if (descriptor && descriptor.length >= 12)
      id.productId = descriptor[10] | descriptor[11] << 8;
    if (descriptor && descriptor.length >= 17)
      indexes = [descriptor[14], descriptor[15], descriptor[16]];
    let s = await readString(d, indexes[0]);
    if (s !== null) id.manufacturer = s;
    s = await readString(d, indexes[1]);
    if (s !== null) id.product = s;
    const kind = await vendorValue(d, 'interface', kInterfaceRequest.kind, interfaceNumber, 2);
    if (kind !== null) id.interfaceKind = kind;
    const description = await controlIn(d, 'vendor', 'interface', kInterfaceRequest.description, 0, interfaceNumber,
                                        kInterfaceDescriptionSize);
    if (description) {
      const limit = Math.min(description.length, kInterfaceDescriptionSize - 1);
      const end = description.subarray(0, limit).indexOf(0);
      id.description = String.fromCharCode(...description.subarray(0, end < 0 ? limit : end));
    }
    const size = await vendorValue(d, 'device', kDeviceRequest.maxPacketSize, 0, 4);
    if (size !== null && size >= kSmallestPacketSize && size <= kBulkReadSize) id.maxPacketSize = size;
    const version = await vendorValue(d, 'device', kDeviceRequest.firmwareVersion, 0, 2);
    if (version !== null) id.version = version;
    const build = await vendorValue(d, 'device', kDeviceRequest.firmwareBuild, 0, 2);
    if (build !== null) id.build = build;
    s = await readString(d, indexes[2]);
    if (s !== null) id.serial = s;
    const firmwareKind = await vendorValue(d, 'device', kDeviceRequest.firmwareKind, 0, 2);
    if (firmwareKind !== null) id.kind = firmwareKind;
    await vendorValue(d, 'device', kDeviceRequest.buildKind, 0, 2);
    await vendorValue(d, 'device', kDeviceRequest.vendorValue1, 0, 2);
    await vendorValue(d, 'device', kDeviceRequest.vendorValue0, 0, 2);
    return id;
  }

  function vendorInterface(d) {
    const configuration = d.configuration || d.configurations[0];
    if (!configuration)
      return null;
    for (const candidate of configuration.interfaces) {
      const alternate = candidate.alternates[0];
      if (alternate.interfaceClass !== kVendorSpecificClass)
        continue;
      const bulk = (direction) => alternate.endpoints.find((e) => e.type === 'bulk' && e.direction === direction);
      if (bulk('in') && bulk('out'))
        return { number: candidate.interfaceNumber, in: bulk('in').endpointNumber, out: bulk('out').endpointNumber };
    }
    return null;
  }

  // A device the browser lets the page see: the maker's instrument is opened, anything else refused.
  async function consider(d) {
    if (device || opening)
      return;
    if (!isMakers(d)) {
      $('status').textContent = text('notMorvik', d.productName || 'USB device');
      return;
    }
    if (serial !== null && d.serialNumber !== serial)
      return;
    opening = true;
    let claimed = false;
    try {
      await d.open();
      if (!d.configuration)
        await d.selectConfiguration(1);
      const pipes = vendorInterface(d);
      if (!pipes)
        throw new Error('no vendor-specific interface with bulk pipes');
      try {
        await d.claimInterface(pipes.number);
      } catch (error) {
        if (/Windows/.test(navigator.userAgent)) {
          $('status').textContent = text('windowsDriver');
          await d.close().catch(() => {});
          return;
        }
        throw error;
      }
      claimed = true;
      const id = await identify(d, pipes.number);
      if (id.productId !== kProductId || id.interfaceKind !== kMainInterfaceKind) {
        await d.close().catch(() => {});
        return;
      }
      device = d;
      endpoints = pipes;
      serial = d.serialNumber || id.serial;
      core.ccall('web_device_opened', null, ['number', 'number', 'string', 'string', 'number', 'number'],
                 [id.version, id.build, id.product, id.serial, id.kind, id.maxPacketSize]);
      readLoop(d);
    } catch (error) {
      if (claimed || d.opened)
        await d.close().catch(() => {});
      if (!device)
        core.ccall('web_open_failed', null, ['string'], [reasonOf(error)]);
    } finally {
      opening = false;
    }
  }

  // One read outstanding: the next is sent out as soon as one has come back, before the core
  // handles what came (and answers it), so that the instrument's next answer always finds it.
  async function readLoop(d) {
    let pending = d.transferIn(endpoints.in, kBulkReadSize);
    while (device === d) {
      let result;
      try {
        result = await pending;
      } catch (error) {
        unlessGone(d, () => core.ccall('web_read_failed', null, ['string'], [reasonOf(error)]));
        return;
      }
      if (device !== d)
        return;
      if (result.status !== 'ok') {
        unlessGone(d, () => core.ccall('web_read_failed', null, ['string'], [result.status]));
        return;
      }
      pending = d.transferIn(endpoints.in, kBulkReadSize);
      const bytes = new Uint8Array(result.data.buffer, result.data.byteOffset, result.data.byteLength);
      const at = core._malloc(Math.max(bytes.length, 1));
      core.HEAPU8.set(bytes, at);
      try {
        core._web_read_done(at, bytes.length);
      } finally {
        core._free(at);
      }
    }
    // The instrument has gone: its last read ends with it.
    pending.catch(() => {});
  }

  function transferOut(id, bytes) {
    const d = device;
    if (!d) {
      core.ccall('web_write_done', null, ['number', 'number', 'string'], [id, 0, 'No device']);
      return;
    }
    const done = (ok, reason) => core.ccall('web_write_done', null, ['number', 'number', 'string'], [id, ok, reason]);
    d.transferOut(endpoints.out, bytes).then(
      (result) => (result.status === 'ok' ? done(1, '') : unlessGone(d, () => done(0, result.status))),
      (error) => unlessGone(d, () => done(0, reasonOf(error))));
  }

  // Reports a failed transfer of d unless d leaves within the grace.
  function unlessGone(d, report) {
    if (device !== d)
      return;
    setTimeout(() => {
      if (device === d)
        report();
    }, kDepartureGraceMs);
  }

  function onDisconnect(event) {
    if (event.device !== device)
      return;
    device = null;
    endpoints = null;
    core.ccall('web_device_removed', null, [], []);
  }

  async function choose() {
    const filters = [{ classCode: kVendorSpecificClass }];
    for (const vendorId of vendorIds)
      filters.push({ vendorId, classCode: kVendorSpecificClass });
    let d;
    try {
      d = await navigator.usb.requestDevice({ filters });
    } catch (error) {
      return; // the owner chose none
    }
    await consider(d);
  }

  async function start() {
    core = await OrlaTessaWeb({ orla: ui });
    restoreJournal();
    const languages = (navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language])
      .join(',');
    document.documentElement.lang = core.ccall('web_start', 'string', ['string'], [languages]);
    document.title = text('title');
    $('update').textContent = text('update');
    $('select').textContent = text('select');
    vendorIds = core.ccall('web_vendor_ids', 'string', [], []).split(',').filter((v) => v).map(Number);
    $('update').addEventListener('click', () => core._web_update());
    window.addEventListener('beforeunload', (event) => {
      if (core._web_is_busy()) {
        event.preventDefault();
        event.returnValue = text('leave');
        return event.returnValue;
      }
    });
    if (!navigator.usb) {
      $('status').textContent = text('noWebUsb');
      return;
    }
    $('select').hidden = false;
    $('select').addEventListener('click', choose);
    navigator.usb.addEventListener('connect', (event) => consider(event.device));
    navigator.usb.addEventListener('disconnect', onDisconnect);
    for (const d of await navigator.usb.getDevices())
      await consider(d);
  }

  // Both scripts are deferred: the core's loader has run when the document is ready.
  document.addEventListener('DOMContentLoaded', () => {
    start().catch((error) => { $('status').textContent = 'ERROR: ' + reasonOf(error); });
  });
  return { start };
})();
