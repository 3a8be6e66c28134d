#!/usr/bin/python3
"""Takes a received mail apart with Python's email package, as an independent reader for the mail tests.

usage: mail_inspect.py MESSAGE.eml OUTDIR

Writes OUTDIR/summary.txt with key=value lines (values with "\\n" for line breaks and "\\\\" for
backslashes) and, for every leaf part N (1-based, in order), OUTDIR/partN.bin with the part's decoded
bytes and, for text parts, OUTDIR/partN.txt with its text decoded by its own charset as UTF-8.
"""

import email
import email.policy
import os
import sys


def clean(value):
    return str(value if value is not None else "").replace("\\", "\\\\").replace("\r", "").replace("\n", "\\n")


def main():
    path, out = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        raw = f.read()
    compat = email.message_from_bytes(raw, policy=email.policy.compat32)
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    lines = []

    def put(key, value):
        lines.append("%s=%s" % (key, clean(value)))

    put("content_type", msg.get_content_type())
    put("charset", (msg.get_param("charset") or "").lower())
    put("subject", msg["subject"])
    put("raw_subject", compat["subject"])
    put("from", msg["from"])
    put("to", msg["to"])
    put("reply_to", msg["reply-to"] or "")
    put("date", msg["date"])
    put("message_id", msg["message-id"])
    put("mime_version", msg["mime-version"])
    put("defects", len(msg.defects) + sum(len(p.defects) for p in msg.walk()))

    index = 0
    for part in msg.walk():
        if part.is_multipart():
            continue
        index += 1
        key = "part%d." % index
        put(key + "content_type", part.get_content_type())
        put(key + "charset", part.get_content_charset() or "")
        put(key + "transfer_encoding", part.get("content-transfer-encoding", ""))
        put(key + "disposition", part.get_content_disposition() or "")
        put(key + "filename", part.get_filename() or "")
        data = part.get_payload(decode=True) or b""
        with open(os.path.join(out, "part%d.bin" % index), "wb") as f:
            f.write(data)
        if part.get_content_maintype() == "text":
            with open(os.path.join(out, "part%d.txt" % index), "w", encoding="utf-8") as f:
                f.write(data.decode(part.get_content_charset() or "ascii", errors="replace"))
    put("parts", index)

    with open(os.path.join(out, "summary.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
