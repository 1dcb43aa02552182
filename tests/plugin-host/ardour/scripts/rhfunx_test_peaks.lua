ardour {
	["type"] = "dsp",
	name = "RH-FUNX test peaks",
	category = "Utility",
	license = "MIT",
	author = "RH-FUNX tests",
	description = [[Passes its audio on and keeps the peak of each channel (up to 16) in its shared memory.]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_init (rate)
	self:shmem ():allocate (16)
	self:shmem ():clear ()
end

function dsp_run (ins, outs, n_samples)
	local peaks = self:shmem ():to_float (0):array ()
	for c = 1, #ins do
		if c <= 16 then
			local a = ins[c]:array ()
			for i = 1, n_samples do
				local v = math.abs (a[i])
				if v > peaks[c] then peaks[c] = v end
			end
		end
		if ins[c] ~= outs[c] then
			ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples)
		end
	end
end
