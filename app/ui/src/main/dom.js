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
