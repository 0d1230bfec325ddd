// SPDX-License-Identifier: MIT
// Calls between the page's workers as messages: connect() gives the calling
// side call(name, args), a promise of the reply; serve() runs the calls that
// arrive, one at a time in the order they came, and answers each with its
// result or its error. Buffers move, never copy: a call names those it hands
// over, and a method returns transfer(value, buffers) to hand its own back.
// The caller can tell how long its oldest call has waited, so a worker that
// stops answering is noticed rather than waited on for ever.
// Messages that are not the bridge's pass to the endpoint's other listener.
// A classic script that sets globalThis.qrbeam_bridge, as core_api.js does;
// it knows nothing of what the calls do.
'use strict';

globalThis.qrbeam_bridge = (() => {
    // A method's result with the buffers to transfer along with it.
    class Transferred {
        constructor(value, buffers) {
            this.value = value;
            this.buffers = buffers;
        }
    }

    function transfer(value, buffers) {
        return new Transferred(value, buffers);
    }

    function message_of(e) {
        return String((e && e.message) || e);
    }

    // Runs one call and posts its reply: {bridge_reply: id, result} or
    // {bridge_reply: id, error}.
    async function answer(endpoint, methods, call) {
        try {
            const method = methods[call.name];
            if (typeof method !== 'function') {
                throw new Error(`no such call: ${call.name}`);
            }
            const result = await method(...call.args);
            const [value, buffers] = result instanceof Transferred
                ? [result.value, result.buffers] : [result, []];
            endpoint.postMessage({ bridge_reply: call.id, result: value }, buffers);
        } catch (e) {
            endpoint.postMessage({ bridge_reply: call.id, error: message_of(e) });
        }
    }

    // Answers the calls arriving at endpoint (a MessagePort, or a worker's
    // own scope) with methods[name](...args), which may return a promise;
    // a call starts once the one before it is answered. other(event) gets
    // every other message.
    function serve(endpoint, methods, other = () => {}) {
        let queue = Promise.resolve();
        endpoint.onmessage = (event) => {
            const call = event.data;
            if (!call || call.bridge_call === undefined) {
                other(event);
                return;
            }
            queue = queue.then(() => answer(endpoint, methods, { ...call, id: call.bridge_call }));
        };
    }

    // The calling side of methods served at endpoint. call(name, args,
    // buffers) returns a promise of the result, rejected with the served
    // side's error, or when closed. pending(): calls not yet answered;
    // waited_ms(): how long the oldest of them has waited, 0 when none.
    // close(reason): rejects every call pending and later ones, and leaves
    // later replies unread. other(event) gets every message but replies.
    function connect(endpoint, other = () => {}) {
        const waiting = new Map(); // id -> {resolve, reject, sent_ms}, oldest first
        let next_id = 1;
        let closed = null;
        endpoint.onmessage = (event) => {
            const reply = event.data;
            if (!reply || reply.bridge_reply === undefined) {
                other(event);
                return;
            }
            const call = waiting.get(reply.bridge_reply);
            if (!call) {
                return;
            }
            waiting.delete(reply.bridge_reply);
            if ('error' in reply) {
                call.reject(new Error(reply.error));
            } else {
                call.resolve(reply.result);
            }
        };

        function call(name, args = [], buffers = []) {
            if (closed !== null) {
                return Promise.reject(new Error(closed));
            }
            const id = next_id++;
            return new Promise((resolve, reject) => {
                waiting.set(id, { resolve, reject, sent_ms: performance.now() });
                endpoint.postMessage({ bridge_call: id, name, args }, buffers);
            });
        }

        function pending() {
            return waiting.size;
        }

        function waited_ms() {
            for (const call of waiting.values()) {
                return performance.now() - call.sent_ms;
            }
            return 0;
        }

        function close(reason) {
            closed = reason;
            endpoint.onmessage = null;
            for (const call of waiting.values()) {
                call.reject(new Error(reason));
            }
            waiting.clear();
        }

        return { call, pending, waited_ms, close };
    }

    return { serve, connect, transfer };
})();
