import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { formatDuration } from "../format/formats";
import { errorText, invoke, recordingSrc } from "../shell/client";
import { fillPercent, keyTarget, playerLength, seekTarget, skipTarget } from "./playerMath";
import { withGlyphs } from "../components/Glyph";

interface AudioSegments {
  sys: string[];
  mic: string[];
}

export interface AudioPlayersProps {
  dir: string;
  systemSeconds: number | null | undefined;
  micSeconds: number | null | undefined;
}

export function AudioPlayers({ dir, systemSeconds, micSeconds }: AudioPlayersProps) {
  const [result, setResult] = useState<{ dir: string; segments?: AudioSegments; error?: string } | null>(null);

  useEffect(() => {
    if (!dir) return;
    let alive = true;
    invoke<AudioSegments>("list_audio_segments", { dir }).then(
      (segments) => alive && setResult({ dir, segments }),
      (e) => alive && setResult({ dir, error: errorText(e) }),
    );
    return () => {
      alive = false;
    };
  }, [dir]);

  if (!dir) return <p className="muted">Audio not saved for this session.</p>;
  if (!result || result.dir !== dir) return <p className="muted">Loading audio…</p>;
  if (result.error !== undefined) return <p className="error-text">Failed to load audio: {result.error}</p>;
  return (
    <div className="audio-players">
      <Player label="System" paths={result.segments?.sys ?? []} knownLength={systemSeconds} />
      <Player label="Mic" paths={result.segments?.mic ?? []} knownLength={micSeconds} />
    </div>
  );
}

export function Player({
  label,
  paths,
  knownLength,
}: {
  label: string;
  paths: string[];
  knownLength: number | null | undefined;
}) {
  const audioRef = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [fileDuration, setFileDuration] = useState(NaN);
  const path = paths[0];
  // The engine cannot load the program's own schemes, nor read a blob at random offsets: the
  // shell serves the recordings to it over loopback, under the asset scope's rules. Segments not
  // yet joined are served as one stream, so the whole recording plays and seeks.
  const src = recordingSrc(paths);
  const length = playerLength(knownLength, fileDuration);
  // Whether the element has played since it was given its file. Loaded and left paused, the media
  // engine's audio clock runs on, and a first start then waits as long as the element waited; so
  // the first Play reloads the file and starts at once, and later ones resume as they are.
  const started = useRef(false);
  useEffect(() => {
    started.current = false;
  }, [src]);

  // A new file starts at rest.
  useEffect(() => {
    setPlaying(false);
    setPosition(0);
    setFileDuration(NaN);
  }, [path]);

  // An element that goes away keeps its media pipeline, its sound server stream and its buffered
  // file until it is collected: each opening of a meeting would add two. Emptying it frees them now.
  const hasElement = Boolean(path);
  useEffect(() => {
    const a = audioRef.current;
    return () => {
      if (!a) return;
      a.pause();
      a.removeAttribute("src");
      a.load();
    };
  }, [hasElement]);

  if (!path) {
    return (
      <div className="player player-empty">
        <span className="player-label">{label}</span>
        <span className="muted">no audio</span>
      </div>
    );
  }

  const moveTo = (t: number) => {
    const a = audioRef.current;
    if (a) {
      try {
        a.currentTime = t;
      } catch {
        // An unseekable file stays where it is.
      }
    }
    setPosition(t);
  };

  const toggle = () => {
    const a = audioRef.current;
    if (!a) return;
    if (playing) {
      a.pause();
      setPlaying(false);
    } else {
      if (!started.current) {
        started.current = true;
        const at = a.currentTime;
        a.load();
        // Before the file's metadata is back this sets where playback begins.
        if (at > 0) a.currentTime = at;
      }
      const playing = a.play();
      setPlaying(true);
      if (playing && typeof playing.catch === "function") playing.catch(() => setPlaying(false));
    }
  };

  const onTimeUpdate = () => {
    const a = audioRef.current;
    // A reloading element reports 0 until its file is back.
    if (!a || !playing || a.readyState < 1) return;
    if (length > 0 && a.currentTime >= length) {
      a.pause();
      setPlaying(false);
      setPosition(length);
      return;
    }
    setPosition(a.currentTime);
  };

  const onSeekClick = (e: MouseEvent<HTMLDivElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    const fraction = rect.width > 0 ? (e.clientX - rect.left) / rect.width : 0;
    const t = seekTarget(fraction, length);
    if (t !== null) moveTo(t);
  };

  const onSeekKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const t = keyTarget(e.key, position, length);
    if (t === null) return;
    e.preventDefault();
    moveTo(t);
  };

  const pct = fillPercent(position, length);
  return (
    <div className="player">
      <audio
        ref={audioRef}
        src={src}
        // "auto" makes the media engine buffer the file and read it through its random-access
        // Ogg demuxer. With "metadata" it streams instead, and the streaming demuxer finds the
        // length by seeking to the end, which a short local file reaches first: it then reports
        // no length and refuses every seek. The file is local, so buffering it is cheap.
        preload="auto"
        onLoadedMetadata={(e) => setFileDuration(e.currentTarget.duration)}
        onDurationChange={(e) => setFileDuration(e.currentTarget.duration)}
        onTimeUpdate={onTimeUpdate}
        onSeeked={(e) => setPosition(e.currentTarget.currentTime)}
        onEnded={() => {
          setPlaying(false);
          setPosition(0);
        }}
        onPause={() => setPlaying(false)}
      />
      <span className="player-label">{label}</span>
      <button
        type="button"
        className="btn btn-ghost btn-sm"
        title="Back 15s"
        aria-label="Back 15 seconds"
        onClick={() => moveTo(skipTarget(position, -15, length, fileDuration))}
      >
        −15
      </button>
      <button
        type="button"
        className="btn btn-secondary btn-sm play"
        aria-label={playing ? "Pause" : "Play"}
        onClick={toggle}
      >
        {withGlyphs(playing ? "❚❚" : "▶")}
      </button>
      <button
        type="button"
        className="btn btn-ghost btn-sm"
        title="Forward 15s"
        aria-label="Forward 15 seconds"
        onClick={() => moveTo(skipTarget(position, 15, length, fileDuration))}
      >
        +15
      </button>
      <span className="player-time">{formatDuration(position)}</span>
      <div
        className="seek-bar"
        role="slider"
        tabIndex={0}
        aria-label={`${label} seek`}
        aria-valuemin={0}
        aria-valuemax={Math.round(length)}
        aria-valuenow={Math.round(position)}
        aria-valuetext={`${formatDuration(position)} of ${formatDuration(length)}`}
        onClick={onSeekClick}
        onKeyDown={onSeekKey}
      >
        <div className="seek-fill" style={{ width: `${pct}%` }} />
        <div className="seek-knob" style={{ left: `${pct}%` }} />
      </div>
      <span className="player-time">{formatDuration(length)}</span>
    </div>
  );
}
