ardour {
	["type"] = "dsp",
	name = "RH-FUNX test kicks",
	category = "Utility",
	license = "MIT",
	author = "RH-FUNX tests",
	description = [[A bass drum note (key 36) every half second at 48 kHz, into the instrument after it.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

local period = 24000
local position = 0

function dsp_run (_, _, n_samples)
	local next = (math.floor (position / period) + 1) * period
	if next < position + n_samples then
		midiout[1] = { time = next - position + 1, data = { 0x90, 36, 120 } }
	end
	position = position + n_samples
end
