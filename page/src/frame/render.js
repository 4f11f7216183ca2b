import { page } from './state.js';

// The heading of every setup step and of the status screen. The subtitle is markup: callers
// pass fixed texts and escape whatever outside text they put into it.
export function headerHtml(subtitle) {
  return `<h1>Hoop<span class="accent">wright</span> Voru</h1><p class="sub">${subtitle}</p>`;
}

// Draws a screen whole: the previous one's elements, handlers and typed text go with it.
export function renderApp(markup) {
  page.appRoot.innerHTML = markup;
}

// A message drawn below a long screen (a list of machines) would sit out of sight, and the
// operator would see no reaction to a press: bring the screen's error line into view.
export function revealError() {
  page.appRoot.querySelector('.error')?.scrollIntoView({ block: 'nearest' });
}
