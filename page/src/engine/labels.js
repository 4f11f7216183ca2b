// Label printing: the pending kiosk labels after each run, the printer list and the test
// label of the settings screen. Labels print strictly one after another.
import * as native from '../host/native.js';
import { downloadTestLabel, fetchLabel, fetchPendingLabels, markLabelPrinted } from './api.js';
import { UnauthorizedError, asText, errorText } from './errors.js';

export { fetchLabel, fetchPendingLabels, markLabelPrinted };

export const listPrinters = () => native.listPrinters();

/** Prints on the chosen printer, or the system's default one when none is chosen. */
export async function printPdf(config, bytes) {
  await native.printPdf(config.printerName ?? null, bytes);
}

async function printOne(config, id) {
  const label = await fetchLabel(config, id);
  if (label !== undefined) await printPdf(config, label);
  await markLabelPrinted(config, id);
}

/**
 * Prints every pending label; resolves with "label <id>: <reason>" for each that failed.
 * A 401 anywhere ends it at once with the UnauthorizedError, dropping gathered texts.
 */
export async function printPendingLabels(config) {
  if (!config.deviceToken) return [];
  const answer = await fetchPendingLabels(config);
  const ids = answer?.ids;
  if (!Array.isArray(ids)) throw new Error('pending labels answer without an id list');
  const errors = [];
  for (const id of ids) {
    try {
      await printOne(config, id);
    } catch (failure) {
      if (failure instanceof UnauthorizedError) throw failure;
      errors.push(`label ${asText(id)}: ${errorText(failure)}`);
    }
  }
  return errors;
}

export async function printTestLabel(config) {
  const pdf = await downloadTestLabel(config);
  await printPdf(config, pdf);
}
