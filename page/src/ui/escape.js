const replacements = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

// Every outside text passes through here before it becomes part of markup, attribute
// values included, so that it always shows as typed and never as markup.
export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"']/g, (ch) => replacements[ch]);
}
