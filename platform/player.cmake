# sources of this piece
