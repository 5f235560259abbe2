// Test sound as 16-bit PCM WAV files.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';

// Writes `seconds` of `sample(t, channel)` (in -1…1, t in seconds) at `rate` frames a second.
export function writeWav(path, { rate = 48_000, channels, seconds }, sample) {
  const frames = rate * seconds;
  const bytesPerFrame = 2 * channels;
  const data = Buffer.alloc(frames * bytesPerFrame);
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < channels; c++) {
      const v = Math.max(-1, Math.min(1, sample(i / rate, c)));
      data.writeInt16LE(Math.round(v * 32767), i * bytesPerFrame + c * 2);
    }
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * bytesPerFrame, 28);
  header.writeUInt16LE(bytesPerFrame, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([header, data]));
}

// A WAV of a 440 Hz tone, 48 kHz stereo 16-bit, `seconds` long.
export function toneWav(path, seconds) {
  writeWav(path, { channels: 2, seconds }, (t) => 0.3 * Math.sin(2 * Math.PI * 440 * t));
}

// Plays a WAV file into a sink of the test audio server (sys_out: the system output, mic_in: what
// the microphone hears); resolves when it has been played.
export function playInto(sink, file) {
  return new Promise((ok, fail) => {
    const child = spawn('paplay', [`--device=${sink}`, file], { stdio: ['ignore', 'inherit', 'inherit'] });
    child.once('error', fail);
    child.once('exit', (code) => (code === 0 ? ok() : fail(new Error(`paplay exited with ${code}`))));
  });
}

// The level (RMS, 0…1) of what the system output plays over the next `seconds`, read from its
// monitor.
export function outputLevel(seconds) {
  return new Promise((ok, fail) => {
    const child = spawn(
      'parec',
      ['--device=sys_out.monitor', '--raw', '--format=float32le', '--channels=1', '--rate=48000'],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    const chunks = [];
    child.stdout.on('data', (chunk) => chunks.push(chunk));
    child.once('error', fail);
    setTimeout(() => child.kill('SIGTERM'), seconds * 1000);
    child.once('exit', () => {
      const data = Buffer.concat(chunks);
      const n = Math.floor(data.length / 4);
      let sum = 0;
      for (let i = 0; i < n; i++) sum += data.readFloatLE(i * 4) ** 2;
      ok(n > 0 ? Math.sqrt(sum / n) : 0);
    });
  });
}
