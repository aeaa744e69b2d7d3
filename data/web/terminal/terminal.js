// The server's own terminal page: xterm.js on a WebSocket back to the page's
// own address. The stream is the Telnet stream a Telnet caller gets; this
// script answers its option negotiation as a plain client does (binary and
// echo only), shows CP437 bytes as Unicode and sends keys back as CP437.
(function () {
  'use strict';
  // CP437 0x80..0xFF as Unicode; below 0x80 it is ASCII.
  var UPPER = '\xc7\xfc\xe9\xe2\xe4\xe0\xe5\xe7\xea\xeb\xe8\xef\xee\xec\xc4\xc5\xc9\xe6\xc6\xf4\xf6\xf2\xfb\xf9\xff\xd6\xdc\xa2\xa3\xa5\u20a7\u0192\xe1\xed\xf3\xfa\xf1\xd1\xaa\xba\xbf\u2310\xac\xbd\xbc\xa1\xab\xbb\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255d\u255c\u255b\u2510\u2514\u2534\u252c\u251c\u2500\u253c\u255e\u255f\u255a\u2554\u2569\u2566\u2560\u2550\u256c\u2567\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256b\u256a\u2518\u250c\u2588\u2584\u258c\u2590\u2580\u03b1\xdf\u0393\u03c0\u03a3\u03c3\xb5\u03c4\u03a6\u0398\u03a9\u03b4\u221e\u03c6\u03b5\u2229\u2261\xb1\u2265\u2264\u2320\u2321\xf7\u2248\xb0\u2219\xb7\u221a\u207f\xb2\u25a0\xa0';
  var toByte = {};
  for (var i = 0; i < 128; i++) toByte[UPPER.charAt(i)] = 128 + i;

  var IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
  var BINARY = 0, ECHO = 1;

  // The 16 colours of a DOS/BBS terminal.
  var theme = {
    background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa',
    black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
    blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
    brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
    brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff'
  };
  var term = new Terminal({
    cols: 80, rows: 25, theme: theme, cursorBlink: true, scrollback: 0,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Consolas, monospace', fontSize: 16,
    drawBoldTextInBrightColors: true
  });
  window.xarnTerminal = term;
  term.open(document.getElementById('screen'));
  term.focus();
  var state = document.getElementById('state');

  var scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  var socket = new WebSocket(scheme + '//' + location.host + '/', ['telnet']);
  socket.binaryType = 'arraybuffer';
  var opened = false;
  var answered = {};

  function send(bytes) {
    if (socket.readyState === WebSocket.OPEN) socket.send(new Uint8Array(bytes));
  }
  function answer(verb, option) {
    var key = verb + ':' + option;
    if (answered[key]) return;  // one answer per request: no negotiation loops
    answered[key] = true;
    send([IAC, verb, option]);
  }

  // Telnet parsing state, kept across frames.
  var mode = 0, verb = 0;  // 0 data, 1 after IAC, 2 after verb, 3 in SB, 4 IAC in SB
  function receive(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i++) {
      var b = bytes[i];
      if (mode === 0) {
        if (b === IAC) mode = 1;
        else if (b !== 0) text += b < 128 ? String.fromCharCode(b) : UPPER.charAt(b - 128);
      } else if (mode === 1) {
        if (b === IAC) { text += UPPER.charAt(127); mode = 0; }
        else if (b >= WILL && b <= DONT) { verb = b; mode = 2; }
        else if (b === SB) mode = 3;
        else mode = 0;
      } else if (mode === 2) {
        if (verb === DO) answer(b === BINARY ? WILL : WONT, b);
        else if (verb === WILL) answer(b === BINARY || b === ECHO ? DO : DONT, b);
        mode = 0;
      } else if (mode === 3) {
        if (b === IAC) mode = 4;
      } else {
        mode = b === SE ? 0 : 3;
      }
    }
    if (text) term.write(text);
  }

  socket.onopen = function () {
    opened = true;
    state.textContent = 'Connected.';
  };
  socket.onmessage = function (event) { receive(new Uint8Array(event.data)); };
  socket.onclose = function () {
    var words = opened ? 'Connection closed by the game server.'
                       : 'Connection refused: the game server cannot be reached.';
    state.textContent = words;
    state.className = 'closed';
    window.xarnClosed = words;
    term.write('\r\n\x1b[0;1;31m*** ' + words + ' ***\x1b[0m');
  };

  term.onData(function (data) {
    var bytes = [];
    for (var i = 0; i < data.length; i++) {
      var c = data.charAt(i), code = data.charCodeAt(i);
      var b = code < 128 ? code : toByte[c];
      if (b === undefined) continue;  // no CP437 form: not sent
      bytes.push(b);
      if (b === IAC) bytes.push(IAC);
    }
    if (bytes.length) send(bytes);
  });
})();
