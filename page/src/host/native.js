// The six native commands. Each rejects with the command's own failure text.
import { invoke } from './channel.js';
import { toByteList } from './bytes.js';

export const writeFile = (path, bytes) => invoke('write_file', { path, data: toByteList(bytes) });
export const removeFile = (path) => invoke('remove_file', { path });
export const fileExists = (path) => invoke('file_exists', { path });
export const dirExists = (path) => invoke('dir_exists', { path });
export const listPrinters = () => invoke('list_printers', {});
export const printPdf = (printer, bytes) => invoke('print_pdf', { printer, pdf: toByteList(bytes) });
