#pragma once

// The engine's debug text channel. Every engine message goes through here as text (most of it one
// line ending in '\n'); by default it is written to standard output. Tools and tests install their
// own sink to capture or redirect it. Installing a sink is not synchronised with printing: do it
// before engines start rendering.

using DebugTextSink = void (*)(void* context, const char* text);

void setDebugTextSink(DebugTextSink sink, void* context);
void resetDebugTextSink();

// Writes text as it stands.
void debugText(const char* text);
// Writes text followed by a line feed.
void debugLine(const char* text);
// printf-style, at most 1023 characters.
void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Error output: the same channel (kept apart so that a sink could mark errors).
void errorText(const char* text);

// The engine's trace: a line for every region the disk streaming server loads, streams and frees,
// and the audio data total. It is left out unless asked for, by setTraceEnabled or by the environment
// variable QE_TRACE (any value but "0") when the process starts; plug-in hosts then show it.
void setTraceEnabled(bool enabled);
bool traceEnabled();
// printf-style trace line, written only while the trace is enabled.
void tracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A sink for command-line tools: text goes to standard error (standard output holds results).
void debugTextToStandardError(void* context, const char* text);
