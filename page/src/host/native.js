// The six native commands. Each rejects with the command's own failure text. Bytes go to the
// host as a Uint8Array, which the channel carries as base64 rather than as a number array.
import { invoke } from './channel.js';
import { asBytes } from './bytes.js';

export const writeFile = (path, bytes) => invoke('write_file', { path, data: asBytes(bytes) });
export const removeFile = (path) => invoke('remove_file', { path });
export const fileExists = (path) => invoke('file_exists', { path });
export const dirExists = (path) => invoke('dir_exists', { path });
export const listPrinters = () => invoke('list_printers', {});
export const printPdf = (printer, bytes) => invoke('print_pdf', { printer, pdf: asBytes(bytes) });
