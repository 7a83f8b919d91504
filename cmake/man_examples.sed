# An example is a command to paste: set as it stands, never filled or hyphenated.
/^\.SH EXAMPLES/,/^\.SH /{
  /^\.IP$/{
    n
    s/.*/.nf\n&\n.fi/
  }
}
