// Byte conversions: base64 for request bodies; a body read comes as a Uint8Array, and the
// native commands take one, which the channel carries itself.

const chunk = 0x8000;

export function toBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

export function asBytes(bytes) {
  return bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes ?? []);
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export const utf8Bytes = (text) => encoder.encode(text);
export const utf8Text = (bytes) => decoder.decode(bytes);
