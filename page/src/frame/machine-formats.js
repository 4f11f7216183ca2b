// The embroidery formats offered for a new machine, in the order the list shows them.
export const machineFormats = Object.freeze(['PES', 'DST', 'EXP', 'JEF', 'VP3', 'XXX']);
