// Small helpers to build page elements. Texts always go in as text nodes, never
// as markup, so file names, paths and other outside texts cannot become HTML.

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (value === undefined || value === null) continue;
    if (name === 'class') node.className = value;
    else if (name === 'text') node.textContent = value;
    else if (name === 'on') for (const [event, fn] of Object.entries(value)) node.addEventListener(event, fn);
    else if (name === 'dataset') Object.assign(node.dataset, value);
    else if (typeof value === 'boolean') node[name] = value;
    else node.setAttribute(name, String(value));
  }
  for (const child of children.flat()) {
    if (child !== null && child !== undefined && child !== false) node.append(child);
  }
  return node;
}

export const byId = (id) => document.getElementById(id);

// A button in the page's button style.
export function button(text, { kind = '', onClick, ...props } = {}) {
  return el('button', { type: 'button', class: `btn ${kind}`.trim(), text, on: onClick ? { click: onClick } : undefined, ...props });
}

// A switch: a check box with the switch role, drawn as a slider.
export function switchControl(label, checked, { hideLabel = false, onChange, disabled = false } = {}) {
  const input = el('input', { type: 'checkbox', role: 'switch', checked, disabled });
  if (onChange) input.addEventListener('change', () => onChange(input.checked, input));
  const root = el(
    'label',
    { class: hideLabel ? 'switch' : 'switch labelled', title: hideLabel ? label : undefined },
    input,
    el('span', { class: 'slider', 'aria-hidden': 'true' }),
    el('span', { class: hideLabel ? 'visually-hidden' : 'switch-label', text: label }),
  );
  return { root, input };
}

// Replaces a node's content, leaving out absent parts.
export function fill(node, ...children) {
  node.replaceChildren(...children.flat().filter((c) => c !== null && c !== undefined && c !== false));
  return node;
}

// Arrow keys move between the visible items of a group (tabs, radio cards).
// With select set, the item reached is also clicked, as radio buttons do.
export function arrowKeys(group, selector, { select = false } = {}) {
  group.addEventListener('keydown', (event) => {
    const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
    if (!step) return;
    const items = [...group.querySelectorAll(selector)].filter((n) => !n.hidden && !n.disabled);
    const at = items.indexOf(document.activeElement);
    if (at < 0) return;
    event.preventDefault();
    const next = items[(at + step + items.length) % items.length];
    next.focus();
    if (select) next.click();
  });
}
