// Byte conversions: base64 for the host's services; the native commands take a Uint8Array,
// which the channel carries itself.

const chunk = 0x8000;

export function toBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

export function fromBase64(text) {
  const binary = atob(text ?? '');
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function asBytes(bytes) {
  return bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes ?? []);
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export const utf8Bytes = (text) => encoder.encode(text);
export const utf8Text = (bytes) => decoder.decode(bytes);
