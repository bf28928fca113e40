// Keeps the tool library non-empty while its sources are being written.
