// SPDX-License-Identifier: MIT
// Zoom, light (torch) and continuous focus, offered as small controls only
// where the camera's track says it has them (getCapabilities) and set with
// applyConstraints. Continuous focus is asked for at once where offered,
// since codes on a screen a hand's length away need it.

let track = null;
// The focus mode the Auto focus switch turns to when off.
let focus_off = 'single-shot';

function apply(constraint) {
    return track.applyConstraints({ advanced: [constraint] }).catch(() => {});
}

function setup_zoom(caps, settings) {
    const control = document.getElementById('zoom-control');
    const input = document.getElementById('zoom');
    control.hidden = !caps.zoom;
    if (!caps.zoom) {
        return false;
    }
    input.min = String(caps.zoom.min);
    input.max = String(caps.zoom.max);
    input.step = String(caps.zoom.step || 0.1);
    input.value = String(settings.zoom || caps.zoom.min);
    return true;
}

function setup_toggle(id, offered, pressed) {
    const b = document.getElementById(id);
    b.hidden = !offered;
    b.setAttribute('aria-pressed', String(pressed));
    return offered;
}

// Shows the controls the stream's camera offers; hides the rest.
export function show_camera_controls(stream) {
    track = stream.getVideoTracks()[0];
    const caps = typeof track.getCapabilities === 'function' ? track.getCapabilities() : {};
    const settings = typeof track.getSettings === 'function' ? track.getSettings() : {};
    const focus_modes = caps.focusMode || [];
    const continuous = focus_modes.includes('continuous');
    focus_off = focus_modes.find((mode) => mode !== 'continuous') || focus_off;
    if (continuous) {
        apply({ focusMode: 'continuous' });
    }
    const any = [
        setup_zoom(caps, settings),
        setup_toggle('torch', caps.torch === true ||
            (Array.isArray(caps.torch) && caps.torch.includes(true)), settings.torch === true),
        setup_toggle('focus', continuous && focus_modes.length > 1, true),
    ].some(Boolean);
    document.getElementById('camera-controls').hidden = !any;
}

export function hide_camera_controls() {
    document.getElementById('camera-controls').hidden = true;
    track = null;
}

function toggle(b, constraint_of) {
    const on = b.getAttribute('aria-pressed') !== 'true';
    b.setAttribute('aria-pressed', String(on));
    if (track) {
        apply(constraint_of(on));
    }
}

// Wires the controls once; they act on the current camera.
export function init_camera_controls() {
    document.getElementById('zoom').addEventListener('input', (event) => {
        if (track) {
            apply({ zoom: Number(event.target.value) });
        }
    });
    document.getElementById('torch').addEventListener('click', (event) => {
        toggle(event.currentTarget, (on) => ({ torch: on }));
    });
    document.getElementById('focus').addEventListener('click', (event) => {
        toggle(event.currentTarget, (on) => ({ focusMode: on ? 'continuous' : focus_off }));
    });
}
