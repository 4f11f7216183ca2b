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
