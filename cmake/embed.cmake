# Embedding folders into the program: see qv_embed_folder below (filled in with the embedding helper).
