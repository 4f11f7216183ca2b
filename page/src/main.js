// The page script's entry: the start sequence of the page frame.
