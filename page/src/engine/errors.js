// Failure kinds and the text by which a failure enters an error list.

export class UnauthorizedError extends Error {
  constructor() {
    super('unauthorized');
    this.name = 'UnauthorizedError';
  }
}

/** Raised errors give their message; native commands fail with a plain text, kept as is. */
export function errorText(failure) {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  return String(failure);
}

/**
 * A value from the cloud as text: a text as it is, any other JSON value in its JSON form, so
 * that an odd value (an object where a name belongs) can break neither a run nor a drawing.
 */
export function asText(value) {
  if (typeof value === 'string') return value;
  if (value !== null && typeof value === 'object') return JSON.stringify(value);
  return String(value);
}
